// The scene's phase follows the main window and the application: active while one of the app's
// windows has the focus, inactive while the main window is shown without it, background while
// it is minimised or hidden. Only changes are reported.

#include "platform/ScenePhase.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using ostrel::platform::ScenePhase;
using Phase = ScenePhase::Phase;

class TestScenePhase : public QObject
{
    Q_OBJECT

private:
    static QList<Phase> reported(const QSignalSpy& spy)
    {
        QList<Phase> phases;
        for (const QList<QVariant>& call : spy) {
            phases.append(call.first().value<Phase>());
        }
        return phases;
    }

private Q_SLOTS:
    void setReportsChangesOnly()
    {
        ScenePhase& scene = ScenePhase::shared();
        scene.set(Phase::active);
        QSignalSpy spy(&scene, &ScenePhase::changed);
        scene.set(Phase::active);
        scene.set(Phase::inactive);
        scene.set(Phase::inactive);
        scene.set(Phase::background);
        scene.set(Phase::active);
        QCOMPARE(reported(spy), (QList<Phase>{Phase::inactive, Phase::background, Phase::active}));
    }

    void followsTheMainWindow()
    {
        ScenePhase& scene = ScenePhase::shared();
        QWindow main;
        main.resize(300, 200);
        main.show();
        main.requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), &main);

        // The phase the window is in when following starts is not reported.
        QSignalSpy spy(&scene, &ScenePhase::changed);
        scene.set(Phase::background);
        spy.clear();
        scene.watch(&main);
        QCOMPARE(scene.phase(), Phase::active);
        QVERIFY(spy.isEmpty());

        // A dialog of the app taking the focus keeps the scene active.
        QWindow sheet;
        sheet.setTransientParent(&main);
        sheet.resize(100, 100);
        sheet.show();
        sheet.requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), &sheet);
        QCOMPARE(scene.phase(), Phase::active);
        sheet.hide();

        main.showMinimized();
        QTRY_COMPARE(scene.phase(), Phase::background);
        main.showNormal();
        main.requestActivate();
        QTRY_COMPARE(scene.phase(), Phase::active);
        main.hide();
        QTRY_COMPARE(scene.phase(), Phase::background);
        main.show();
        main.requestActivate();
        QTRY_COMPARE(scene.phase(), Phase::active);

        QVERIFY(!reported(spy).isEmpty());
        QCOMPARE(reported(spy).first(), Phase::background);
        for (qsizetype i = 1; i < spy.size(); ++i) {
            QVERIFY(reported(spy)[i] != reported(spy)[i - 1]);
        }
        scene.watch(nullptr);
    }

    void lastingFocusLossIsInactive()
    {
        ScenePhase& scene = ScenePhase::shared();
        QWindow main;
        main.resize(300, 200);
        main.show();
        main.requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), &main);
        scene.watch(&main);
        QCOMPARE(scene.phase(), Phase::active);

        // The focus goes to another program while the window stays on screen. The offscreen
        // platform never takes the focus from a window by itself: a focused window that goes
        // away drops it silently, and the notice the window system would send is given here.
        QWindow other;
        other.resize(100, 100);
        other.show();
        other.requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), &other);
        QSignalSpy spy(&scene, &ScenePhase::changed);
        other.destroy();
        QCOMPARE(QGuiApplication::focusWindow(), nullptr);
        Q_EMIT qGuiApp->focusWindowChanged(nullptr);
        // Not at once: focus passing between two of the app's windows has such a gap too.
        QCOMPARE(scene.phase(), Phase::active);
        QTRY_COMPARE(scene.phase(), Phase::inactive);
        QCOMPARE(reported(spy), (QList<Phase>{Phase::inactive}));

        // The focus coming back makes it active again.
        main.requestActivate();
        QTRY_COMPARE(scene.phase(), Phase::active);
        QCOMPARE(reported(spy), (QList<Phase>{Phase::inactive, Phase::active}));
        scene.watch(nullptr);
    }

    void closedWindowIsInTheBackground()
    {
        ScenePhase& scene = ScenePhase::shared();
        QWindow main;
        main.resize(300, 200);
        main.show();
        main.requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), &main);
        scene.watch(&main);
        QCOMPARE(scene.phase(), Phase::active);
        // A closed main window leaves nothing on screen.
        QSignalSpy spy(&scene, &ScenePhase::changed);
        main.close();
        QTRY_COMPARE(scene.phase(), Phase::background);
        QCOMPARE(reported(spy), (QList<Phase>{Phase::background}));
        scene.watch(nullptr);
    }
};

QTEST_MAIN(TestScenePhase)
#include "tst_scenephase.moc"
