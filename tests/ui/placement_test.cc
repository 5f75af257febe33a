// Where the windows open: at their designed places when they fit on the
// screen there, else moved just enough onto it. Runs at QT_SCALE_FACTOR=2,
// where the offscreen screen is half as wide and high and neither window
// fits at its designed place.
#include <QScreen>

#include "tests/ui/ui_test.h"
#include "ui/appearance.h"
#include "ui/info.h"

using norvane::FittedPosition;
using norvane::TInfoFenster;
using norvane::testing::WindowFixture;

// Checks window placement in two ways: a table of plain rectangles goes through FittedPosition,
// then two real windows are opened and their frames are compared with the primary screen. The
// table supplies its own areas, so its results do not depend on the screen in use. The window test
// does depend on it, and needs its WindowFixture built before the form, which opens in the
// fixture's pages folder.
class PlacementTest : public QObject {
  Q_OBJECT

 private slots:
  void fittedPosition_data() {
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QList<QRect>>("areas");
    QTest::addColumn<QPoint>("place");
    const QRect screen(0, 0, 1280, 1024);
    const QRect right(1280, 0, 1024, 768);
    QTest::newRow("fits") << QRect(442, 203, 356, 294) << QList<QRect>{screen} << QPoint(442, 203);
    // The largest left that fits is 640 - 356 = 284. The top stays, since 203 + 294 = 497 is
    // within 512.
    QTest::newRow("off the right edge") << QRect(442, 203, 356, 294) << QList<QRect>{{0, 0, 640, 512}}
                                        << QPoint(284, 203);
    QTest::newRow("off the bottom edge") << QRect(227, 400, 344, 317) << QList<QRect>{{0, 0, 640, 512}}
                                         << QPoint(227, 195);
    QTest::newRow("above and left of it") << QRect(-50, -20, 344, 317) << QList<QRect>{screen} << QPoint(0, 0);
    QTest::newRow("larger than the screen") << QRect(227, 107, 344, 317) << QList<QRect>{{0, 0, 300, 200}}
                                            << QPoint(0, 0);
    QTest::newRow("beside a panel") << QRect(10, 10, 344, 317) << QList<QRect>{{48, 24, 1232, 1000}}
                                    << QPoint(48, 24);
    // The frame shares 80 x 294 with the first area but 276 x 168 with the second, so the second
    // wins: left becomes 1280 and top 768 - 294 = 474.
    QTest::newRow("mostly on the second screen") << QRect(1200, 600, 356, 294) << QList<QRect>{screen, right}
                                                 << QPoint(1280, 474);
    QTest::newRow("mostly on the primary screen") << QRect(1100, 100, 356, 294) << QList<QRect>{screen, right}
                                                  << QPoint(924, 100);
    // With no overlap anywhere the first area is the fallback, giving 1280 - 356 = 924 and 1024 -
    // 294 = 730.
    QTest::newRow("on no screen") << QRect(5000, 5000, 356, 294) << QList<QRect>{screen, right}
                                  << QPoint(924, 730);
    QTest::newRow("no screen at all") << QRect(442, 203, 356, 294) << QList<QRect>{} << QPoint(442, 203);
  }

  void fittedPosition() {
    QFETCH(QRect, frame);
    QFETCH(QList<QRect>, areas);
    QFETCH(QPoint, place);
    QCOMPARE(FittedPosition(frame, areas), place);
  }

  // Each window lies wholly on the screen, and on each axis it either keeps
  // its designed place or touches the screen's far edge: moved just enough.
  void bothWindowsLieOnTheScreenAtScaleTwo() {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // A screen 798 or more wide would leave the second window's left at 442, so stop here with a
    // clear message if the scale factor was not applied.
    QVERIFY2(area.width() < 442 + 356, "the designed places must not fit at this scale");
    WindowFixture fixture;
    const auto form = fixture.OpenForm();
    TInfoFenster info;
    form->SetInfoFenster(&info);
    form->InfoClick();
    QVERIFY(QTest::qWaitForWindowExposed(&info));
    QCOMPARE(info.frameGeometry().size(), QSize(356, 294));

    const struct {
      const char* name;
      QRect frame;
      QPoint designed;
    } windows[] = {{"Form1", form->frameGeometry(), {227, 107}}, {"InfoFenster", info.frameGeometry(), {442, 203}}};
    for (const auto& [name, frame, designed] : windows) {
      const QString where = QStringLiteral("%1 at %2,%3 on %4 x %5")
                                .arg(QLatin1String(name)).arg(frame.x()).arg(frame.y()).arg(area.width()).arg(area.height());
      QVERIFY2(area.contains(frame), qPrintable(where));
      // QRect's right() is left + width - 1 for both rectangles, so equality means the edges are
      // flush.
      QVERIFY2(frame.left() == designed.x() || frame.right() == area.right(), qPrintable(where));
      QVERIFY2(frame.top() == designed.y() || frame.bottom() == area.bottom(), qPrintable(where));
      QVERIFY2(frame.topLeft() != designed, qPrintable(where));
    }
  }
};

NORVANE_UI_TEST_MAIN(PlacementTest)
#include "placement_test.moc"
