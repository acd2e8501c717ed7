#pragma once

// What each memory suite starts from: the process set up as both programs set it up first thing
// (no core file, no other reader of this memory, their allocator), a vault sandbox and the local
// server, both reset before each test and waited for after it.

#include "platform/Heap.h"
#include "platform/Process.h"
#include "session/Vault.h"
#include "support/DevServer.h"
#include "support/VaultSandbox.h"

#include <QObject>
#include <QTest>

namespace ostrel::test {

class MemorySuite : public QObject
{
    Q_OBJECT

protected:
    VaultSandbox m_sandbox;
    DevServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        platform::Heap::configure();
        platform::Process::protectMemory();
        QVERIFY(platform::Process::memoryProtected());
        QVERIFY(m_sandbox.start());
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
    }

    void init()
    {
        m_sandbox.reset();
        m_server.clearFaults();
        m_server.clearLog();
    }

    void cleanup() { QTRY_VERIFY(VaultSandbox::settled(m_server)); }

    void cleanupTestCase() { m_sandbox.stop(); }
};

} // namespace ostrel::test
