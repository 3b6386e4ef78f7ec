// The message boxes' icons and their buttons' icons, on the offscreen platform: drawn sharp at every
// scale, from the desktop's icon theme where it has them at the size drawn and from the program's own
// otherwise. Runs at the scale of QT_SCALE_FACTOR (ctest runs it at 1, 1.5 and 2).

#include <QProxyStyle>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "app_fixture.h"

using namespace fixture;

namespace {

// How much of a picture's contrast lies in sharp steps: the summed squares of the differences between
// neighbouring pixels' opacity (the icons are shapes on a transparent ground). Spreading an edge over
// two pixels instead of one halves it.
double edge_energy(const QImage& image) {
  const QImage a = image.convertToFormat(QImage::Format_ARGB32);
  double energy = 0;
  for (int y = 0; y + 1 < a.height(); ++y)
    for (int x = 0; x + 1 < a.width(); ++x) {
      const int here = qAlpha(a.pixel(x, y));
      const int right = qAlpha(a.pixel(x + 1, y)) - here, below = qAlpha(a.pixel(x, y + 1)) - here;
      energy += double(right) * right + double(below) * below;
    }
  return energy;
}

// How much sharper the icon drawn at `scale` is than the one drawn at scale 1 and enlarged to the
// same size, as a stretched bitmap looks: about 2 for a sharp drawing at scale 2, 1 for a stretched
// one. QIcon never enlarges an image itself: what it gives smaller is enlarged as a window would.
double sharper_than_enlarged(const QIcon& icon, int size, qreal scale) {
  const QSize shown = QSize(size, size) * scale;
  const auto enlarged = [shown](const QPixmap& pixmap) {
    return pixmap.toImage().scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  };
  return edge_energy(enlarged(icon.pixmap(QSize(size, size), scale))) /
         edge_energy(enlarged(icon.pixmap(QSize(size, size), 1.0)));
}

// The pixel at the middle of the icon drawn at `scale`.
QRgb middle(const QIcon& icon, int size, qreal scale) {
  const QImage image = icon.pixmap(QSize(size, size), scale).toImage();
  return image.pixel(image.width() / 2, image.height() / 2);
}

// The style beneath the program's layer of icons.
QStyle* desktop_style() {
  auto* layer = dynamic_cast<QProxyStyle*>(QApplication::style());
  return layer != nullptr ? layer->baseStyle() : QApplication::style();
}

const QColor theme_colour(255, 0, 255);  // no icon of the program's is magenta

}  // namespace

class DialogIconsTest : public QObject {
  Q_OBJECT

  AppDir dir_;
  AppPtr app_;

 private slots:
  // The icons are given once the program's window is made.
  void initTestCase() { app_ = start_app(dir_); }

  void iconsAreSharpAtEveryScale_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("size");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<bool>("qt_stretches");  // Qt's own has one bitmap, of 32 pixels
    const int box = QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    const int button = QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize);
    const struct {
      const char* name;
      QStyle::StandardPixmap which;
      int size;
    } icons[] = {{"question", QStyle::SP_MessageBoxQuestion, box},
                 {"error", QStyle::SP_MessageBoxCritical, box},
                 {"yes", QStyle::SP_DialogYesButton, button},
                 {"no", QStyle::SP_DialogNoButton, button},
                 {"ok", QStyle::SP_DialogOkButton, button}};
    for (const auto& icon : icons)
      for (const qreal scale : {1.5, 2.0})
        QTest::addRow("%s at %g", icon.name, scale)
            << int(icon.which) << icon.size << scale << (icon.size == box);
  }
  void iconsAreSharpAtEveryScale() {
    QFETCH(int, which);
    QFETCH(int, size);
    QFETCH(qreal, scale);
    QFETCH(bool, qt_stretches);
    const auto standard = QStyle::StandardPixmap(which);
    const QIcon icon = QApplication::style()->standardIcon(standard);
    QCOMPARE(icon.pixmap(QSize(size, size), scale).size(), QSize(size, size) * scale);
    const double sharper = sharper_than_enlarged(icon, size, scale);
    QVERIFY2(sharper > 1.4, qPrintable(QString::number(sharper)));
    // The measure tells a stretched bitmap: Qt's own question and error icons.
    if (qt_stretches) {
      const double qt_own = sharper_than_enlarged(desktop_style()->standardIcon(standard), size, scale);
      QVERIFY2(qt_own < 1.2, qPrintable(QString::number(qt_own)));
    }
  }

  // At the scale this run has, the question box shows its icon drawn for that scale.
  void questionBoxDrawsItsIconAtTheScreensScale() {
    QPointer<QMessageBox> box;
    on_next_box([&box](QMessageBox* b) { box = b; });
    app_->test_reminder();
    QTRY_VERIFY(box != nullptr);
    const qreal scale = box->devicePixelRatio();
    const int size = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
    const QIcon question = QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion);
    QCOMPARE(box->icon(), QMessageBox::Question);
    QCOMPARE(box->iconPixmap().size(), QSize(size, size) * scale);
    QCOMPARE(box->iconPixmap().toImage(), question.pixmap(QSize(size, size), scale).toImage());
    box->button(QMessageBox::Yes)->click();
  }

  // A theme's bitmap is used at the sizes it has; a scalable icon of the theme's at every size.
  void theDesktopsThemeComesFirstWhereItIsSharp() {
    QTemporaryDir themes;
    const QString theme = themes.filePath(QStringLiteral("test-theme"));
    QVERIFY(QDir().mkpath(theme + QStringLiteral("/48x48/status")) &&
            QDir().mkpath(theme + QStringLiteral("/scalable/actions")));
    write_file(theme + QStringLiteral("/index.theme"),
               "[Icon Theme]\nName=test\nDirectories=48x48/status,scalable/actions\n\n"
               "[48x48/status]\nSize=48\nType=Fixed\n\n"
               "[scalable/actions]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    QImage bitmap(48, 48, QImage::Format_ARGB32);
    bitmap.fill(theme_colour);
    QVERIFY(bitmap.save(theme + QStringLiteral("/48x48/status/dialog-question.png")));
    write_file(theme + QStringLiteral("/scalable/actions/dialog-ok.svg"),
               "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'>"
               "<rect width='16' height='16' fill='#ff00ff'/></svg>");
    const QStringList paths = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(QStringLiteral("test-theme"));
    const auto restore = qScopeGuard([paths] {
      QIcon::setThemeName(QString());
      QIcon::setThemeSearchPaths(paths);
    });

    const QIcon question = QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion);
    QCOMPARE(QColor(middle(question, 48, 1.0)), theme_colour);
    QVERIFY(QColor(middle(question, 48, 2.0)) != theme_colour);  // the bitmap would be stretched
    QVERIFY(QColor(middle(question, 32, 1.0)) == theme_colour);  // smaller: the bitmap, reduced

    const QIcon yes = QApplication::style()->standardIcon(QStyle::SP_DialogYesButton);
    for (const qreal scale : {1.0, 1.5, 2.0}) QCOMPARE(QColor(middle(yes, 16, scale)), theme_colour);
    // The theme has no "dialog-cancel": the program's own.
    QVERIFY(QColor(middle(QApplication::style()->standardIcon(QStyle::SP_DialogNoButton), 16, 1.0)) !=
            theme_colour);
  }

  // The program's own icons take the colour of the text, so that they show on dark themes too.
  void ownIconsTakeTheTextColour() {
    const QPalette saved = QGuiApplication::palette();
    const auto restore = qScopeGuard([saved] { QApplication::setPalette(saved); });
    for (const QColor& text : {QColor(Qt::black), QColor(240, 240, 240)}) {
      QPalette palette = saved;
      palette.setColor(QPalette::WindowText, text);
      palette.setColor(QPalette::ButtonText, text);
      QApplication::setPalette(palette);
      for (const auto which : {QStyle::SP_MessageBoxQuestion, QStyle::SP_DialogYesButton}) {
        const QImage image = QApplication::style()->standardIcon(which).pixmap(QSize(48, 48), 1.0).toImage();
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
          for (int x = 0; x < image.width(); ++x)
            if (const QRgb p = image.pixel(x, y); qAlpha(p) == 255) {
              ++opaque;
              QCOMPARE(QColor(p), text);
            }
        QVERIFY(opaque > 48);
      }
    }
  }

  void cleanupTestCase() { app_.reset(); }
};

QTEST_MAIN(DialogIconsTest)
#include "dialog_icons_test.moc"
