#pragma once

// What the memory suites share: planted secrets made from a random token, the server seeded
// with them from a child process, the keys a password gives derived in a child, and the scan of
// this process's memory for all of them, kept masked so that the scan finds only what the
// program under test left.

#include "core/crypto/VaultCrypto.h"
#include "core/records/Item.h"
#include "support/DevServer.h"

#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ostrel::test {

using namespace Qt::StringLiterals;

inline const QString kEmail = u"alice@example.test"_s;
inline const QString kPassword = u"correct horse battery"_s;

// ---- Planted secrets --------------------------------------------------------------------------
//
// The secrets are made from a random token wherever they are needed, and this process never
// holds one in the clear outside the vault: the server is seeded from a child process, and what
// the scan looks for is kept masked. Otherwise the test's own leftovers (a seed request, a
// compared text) would be found in memory and hide what the vault leaves.

enum class Secret { Password, Notes, Totp, Username, SharedPassword, FolderName };
constexpr std::array kSecrets{Secret::Password, Secret::Notes,          Secret::Totp,
                              Secret::Username, Secret::SharedPassword, Secret::FolderName};
constexpr size_t kSecretLength = 32;
constexpr unsigned char kMask = 0xa5;

inline const char* labelOf(Secret secret)
{
    switch (secret) {
    case Secret::Password:
        return "password";
    case Secret::Notes:
        return "notes";
    case Secret::Totp:
        return "TOTP secret";
    case Secret::Username:
        return "user name";
    case Secret::SharedPassword:
        return "password of a shared item";
    case Secret::FolderName:
        return "folder name";
    }
    return "?";
}

// Character i of the planted secret, from the token. The TOTP secret is base32, as a real one.
inline char secretChar(const std::array<unsigned char, 16>& token, Secret secret, size_t i)
{
    const unsigned value = token[i % token.size()] ^ unsigned(i * 37 + int(secret) * 101);
    if (secret == Secret::Totp) {
        return "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"[value % 32];
    }
    return "abcdefghijklmnopqrstuvwxyz0123456789"[value % 36];
}

inline std::string plainSecret(const std::array<unsigned char, 16>& token, Secret secret)
{
    std::string text;
    for (size_t i = 0; i < kSecretLength; ++i) {
        text += secretChar(token, secret, i);
    }
    return text;
}

// What the scan looks for, masked.
struct Needle
{
    QString label;
    std::vector<unsigned char> masked;
};

// The secret as UTF-8 (how item content is held) and as UTF-16 (how a QString holds it), each
// built and masked a character at a time.
inline void addNeedles(std::vector<Needle>& needles, const std::array<unsigned char, 16>& token,
                       Secret secret)
{
    Needle utf8{QString::fromLatin1(labelOf(secret)) + u" (UTF-8)"_s, {}};
    Needle utf16{QString::fromLatin1(labelOf(secret)) + u" (UTF-16)"_s, {}};
    for (size_t i = 0; i < kSecretLength; ++i) {
        const auto c = static_cast<unsigned char>(secretChar(token, secret, i));
        utf8.masked.push_back(c ^ kMask);
        utf16.masked.push_back(c ^ kMask);
        utf16.masked.push_back(0 ^ kMask);
    }
    needles.push_back(std::move(utf8));
    needles.push_back(std::move(utf16));
}

// Both forms of every planted secret.
inline std::vector<Needle> secretNeedles(const std::array<unsigned char, 16>& token)
{
    std::vector<Needle> needles;
    for (const Secret secret : kSecrets) {
        addNeedles(needles, token, secret);
    }
    return needles;
}

inline void addKeyNeedle(std::vector<Needle>& needles, const QString& label, const QByteArray& key)
{
    Needle needle{label, {}};
    for (const char byte : key) {
        needle.masked.push_back(static_cast<unsigned char>(byte) ^ kMask);
    }
    needles.push_back(std::move(needle));
}

// ---- Seeding from a child process -------------------------------------------------------------

inline std::string seedBody(const std::array<unsigned char, 16>& token)
{
    const auto quoted = [](const std::string& text) {
        return '"' + text + '"';
    };
    const std::string email = kEmail.toStdString();
    return R"({"accounts":[{"ref":"alice","email":)" + quoted(email) +
           R"(,"name":"Alice","masterPassword":)" + quoted(kPassword.toStdString()) +
           R"(,"iterations":100000,"items":[{"ref":"planted","type":1,"data":{"name":"Planted",)" +
           R"("username":)" + quoted(plainSecret(token, Secret::Username)) + R"(,"password":)" +
           quoted(plainSecret(token, Secret::Password)) + R"(,"notes":)" +
           quoted(plainSecret(token, Secret::Notes)) + R"(,"totp":)" +
           quoted(plainSecret(token, Secret::Totp)) +
           R"(,"uris":["https://planted.example"]}}],"folders":[{"name":)" +
           quoted(plainSecret(token, Secret::FolderName)) + R"(}]}],)" +
           R"("collections":[{"ref":"team","name":"Team","members":[{"email":)" + quoted(email) +
           R"(,"permission":"write"}],"items":[{"type":1,"data":{"name":"Shared","password":)" +
           quoted(plainSecret(token, Secret::SharedPassword)) + R"(}}]}]})";
}

// In the child: one HTTP exchange on plain sockets, nothing of Qt. Exits 0 when seeded.
[[noreturn]] inline void seedAndExit(quint16 controlPort,
                                     const std::array<unsigned char, 16>& token)
{
    const std::string body = seedBody(token);
    const std::string request = "POST /_dev/seed HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Connection: close\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(controlPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        _exit(2);
    }
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = write(fd, request.data() + sent, request.size() - sent);
        if (n <= 0) {
            _exit(3);
        }
        sent += size_t(n);
    }
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, size_t(n));
    }
    _exit(answer.rfind("HTTP/1.1 200", 0) == 0 ? 0 : 4);
}

inline bool seedFromChild(DevServer& server, const std::array<unsigned char, 16>& token)
{
    const quint16 port = server.controlPort();
    const pid_t child = fork();
    if (child == 0) {
        seedAndExit(port, token);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// ---- The keys a password gives, derived in a child process ---------------------------------
//
// The master key, the key that opens the user key and the login proof, masked, as the vault's
// derivation makes them. Derived in a child, so that this process never holds them in the clear.

struct DerivedNeedles
{
    std::vector<Needle> needles;
    bool ok = false;
};

inline DerivedNeedles derivedNeedles(const QString& password, const QByteArray& salt,
                                     qint64 iterations)
{
    constexpr size_t kProofLength = 44; // base64 of 32 bytes
    constexpr size_t kLength = 32 + 32 + kProofLength;
    int fds[2];
    DerivedNeedles result;
    if (pipe(fds) != 0) {
        return result;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::array<unsigned char, kLength> masked{};
        const QByteArray master = VaultCrypto::pbkdf2(password, salt, iterations);
        const QByteArray enc = VaultCrypto::hkdf(master, u"ostrel:enc"_s);
        const QByteArray proof = VaultCrypto::hkdf(master, u"ostrel:auth"_s).toBase64();
        if (proof.size() != qsizetype(kProofLength)) {
            _exit(2);
        }
        for (size_t i = 0; i < 32; ++i) {
            masked[i] = static_cast<unsigned char>(master[qsizetype(i)]) ^ kMask;
            masked[32 + i] = static_cast<unsigned char>(enc[qsizetype(i)]) ^ kMask;
        }
        for (size_t i = 0; i < kProofLength; ++i) {
            masked[64 + i] = static_cast<unsigned char>(proof[qsizetype(i)]) ^ kMask;
        }
        _exit(write(fds[1], masked.data(), masked.size()) == ssize_t(masked.size()) ? 0 : 3);
    }
    close(fds[1]);
    std::array<unsigned char, kLength> masked{};
    size_t got = 0;
    for (ssize_t n; got < kLength && (n = read(fds[0], masked.data() + got, kLength - got)) > 0;) {
        got += size_t(n);
    }
    close(fds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0 || got != kLength) {
        return result;
    }
    result.needles.push_back({u"master key"_s, {masked.begin(), masked.begin() + 32}});
    result.needles.push_back({u"encryption key"_s, {masked.begin() + 32, masked.begin() + 64}});
    Needle utf8{u"login proof (UTF-8)"_s, {masked.begin() + 64, masked.end()}};
    Needle utf16{u"login proof (UTF-16)"_s, {}};
    for (const unsigned char c : utf8.masked) {
        utf16.masked.push_back(c);
        utf16.masked.push_back(0 ^ kMask);
    }
    result.needles.push_back(std::move(utf8));
    result.needles.push_back(std::move(utf16));
    result.ok = true;
    return result;
}

// True when the 32 bytes at address still hold the masked key, read without faulting on a page
// that went away and without allocating: right after a lock, a freed buffer is still unused.
inline bool stillHolds(quintptr address, const std::vector<unsigned char>& masked)
{
    std::array<unsigned char, 64> buffer{};
    const size_t size = std::min(buffer.size(), masked.size());
    iovec local{buffer.data(), size};
    iovec remote{reinterpret_cast<void*>(address), size};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != ssize_t(size)) {
        return false;
    }
    size_t same = 0;
    for (size_t i = 0; i < size; ++i) {
        same += (buffer[i] ^ kMask) == masked[i] ? 1 : 0;
    }
    buffer.fill(0);
    return same == size;
}

// ---- Scanning the process's memory ------------------------------------------------------------

// How often each needle occurs in every readable mapping of this process. The mappings are read
// through process_vm_readv, which reports pages that cannot be read (guard pages, holes) instead
// of faulting. The scan's own buffer is left out.
class MemoryScan
{
public:
    static constexpr size_t kChunk = 1 << 20;

    MemoryScan()
    {
        m_buffer = static_cast<unsigned char*>(
            mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~MemoryScan()
    {
        if (m_buffer != MAP_FAILED) {
            munmap(m_buffer, kChunk);
        }
    }
    MemoryScan(const MemoryScan&) = delete;
    MemoryScan& operator=(const MemoryScan&) = delete;

    bool ready() const { return m_buffer != MAP_FAILED; }
    qint64 bytesRead() const { return m_bytesRead; }

    QMap<QString, int> count(const std::vector<Needle>& needles)
    {
        m_bytesRead = 0;
        QMap<QString, int> counts;
        for (const Needle& needle : needles) {
            counts[needle.label] = 0;
        }
        size_t longest = 1;
        for (const Needle& needle : needles) {
            longest = std::max(longest, needle.masked.size());
        }
        QFile maps(u"/proc/self/maps"_s);
        if (!maps.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QList<QByteArray> lines = maps.readAll().split('\n');
        const auto own = reinterpret_cast<quintptr>(m_buffer);
        for (const QByteArray& line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 5 || !fields.at(1).startsWith('r')) {
                continue;
            }
            const QByteArray path = fields.size() > 5 ? fields.at(5) : QByteArray();
            if (path.startsWith("/dev/") || path == "[vvar]" || path == "[vsyscall]") {
                continue;
            }
            const QList<QByteArray> range = fields.at(0).split('-');
            quintptr start = range.at(0).toULongLong(nullptr, 16);
            const quintptr end = range.at(1).toULongLong(nullptr, 16);
            while (start < end) {
                if (start >= own && start < own + kChunk) {
                    start = own + kChunk;
                    continue;
                }
                quintptr stop = std::min<quintptr>(end, start + kChunk);
                if (start < own && stop > own) {
                    stop = own;
                }
                const size_t size = read(start, stop - start);
                search(needles, size, counts);
                // Overlapping chunks, so that a needle across their border is seen.
                start = stop == end || stop == own || stop - start <= longest
                            ? stop
                            : stop - (longest - 1);
            }
        }
        return counts;
    }

private:
    // Reads [address, address + size) into the buffer, unreadable pages as zeros.
    size_t read(quintptr address, size_t size)
    {
        iovec local{m_buffer, size};
        iovec remote{reinterpret_cast<void*>(address), size};
        const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (got == ssize_t(size)) {
            m_bytesRead += got;
            return size;
        }
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        for (size_t offset = 0; offset < size; offset += page) {
            const size_t length = std::min(page, size - offset);
            iovec one{m_buffer + offset, length};
            iovec from{reinterpret_cast<void*>(address + offset), length};
            if (process_vm_readv(getpid(), &one, 1, &from, 1, 0) != ssize_t(length)) {
                std::memset(m_buffer + offset, 0, length);
            } else {
                m_bytesRead += qint64(length);
            }
        }
        return size;
    }

    // The buffer is masked in place, then searched for the masked needles: what matches held
    // the needle in the clear.
    void search(const std::vector<Needle>& needles, size_t size, QMap<QString, int>& counts)
    {
        for (size_t i = 0; i < size; ++i) {
            m_buffer[i] ^= kMask;
        }
        for (const Needle& needle : needles) {
            const unsigned char* at = m_buffer;
            const unsigned char* const end = m_buffer + size;
            while (at < end) {
                const void* found =
                    memmem(at, size_t(end - at), needle.masked.data(), needle.masked.size());
                if (!found) {
                    break;
                }
                ++counts[needle.label];
                at = static_cast<const unsigned char*>(found) + 1;
            }
        }
        // Masked needles found now would be read in the clear by the next chunk.
        std::memset(m_buffer, 0, size);
    }

    unsigned char* m_buffer = static_cast<unsigned char*>(MAP_FAILED);
    qint64 m_bytesRead = 0;
};

inline const Item* itemNamed(const QList<Item>& items, const char* name)
{
    for (const Item& item : items) {
        const JSON* value = item.data.find(u"name"_s);
        if (value && value->utf8Value() && *value->utf8Value() == name) {
            return &item;
        }
    }
    return nullptr;
}

// How long a round may wait for the server and the pool to be done, on a loaded machine.
constexpr int kSettle = 60000;

// A fresh token for the secrets of one test, so that nothing but this run can match them.
inline std::array<unsigned char, 16> randomToken()
{
    std::array<unsigned char, 16> token{};
    const QByteArray random = VaultCrypto::randomBytes(qsizetype(token.size()));
    std::copy(random.cbegin(), random.cend(), token.begin());
    return token;
}

// What a scan still found, as "label: count" for every needle seen at least once.
inline QStringList stillFound(const QMap<QString, int>& counts)
{
    QStringList left;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > 0) {
            left.append(u"%1: %2"_s.arg(it.key()).arg(it.value()));
        }
    }
    return left;
}

} // namespace ostrel::test
