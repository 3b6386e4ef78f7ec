#include "ui/dialog_icons.h"

#ifdef _WIN32

// Windows' message boxes have the system's icons, and no icons on their buttons: the style gives
// both already.
void dialog_icons::install() {}

#else

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QProxyStyle>
#include <QSvgRenderer>
#include <utility>

namespace {

// One icon at any size: the theme's where it is that large or scalable, else the program's own,
// a symbolic icon drawn in the palette's colour for its role, as symbolic icons are.
// Not QIcon::fromTheme(name, QIcon(svg)): it uses a theme's too-small bitmaps; the package lacks qsvgicon.
class ThemeOrOwnIcon : public QIconEngine {
 public:
  ThemeOrOwnIcon(QIcon theme, QString own_svg, QPalette::ColorRole colour)
      : theme_(std::move(theme)), own_svg_(std::move(own_svg)), colour_(colour) {}

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    if (!theme_.isNull() && theme_.actualSize(size, mode, state) == size)
      return theme_.pixmap(size, mode, state);
    return own(size, mode);
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = painter->device()->devicePixelRatio();
    painter->drawPixmap(rect, pixmap((QSizeF(rect.size()) * ratio).toSize(), mode, state));
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QIconEngine* clone() const override { return new ThemeOrOwnIcon(*this); }
  QString key() const override { return QStringLiteral("ThemeOrOwnIcon"); }

 private:
  QPixmap own(const QSize& size, QIcon::Mode mode) const {
    const QPalette palette = QGuiApplication::palette();
    const QColor colour = mode == QIcon::Disabled   ? palette.color(QPalette::Disabled, colour_)
                          : mode == QIcon::Selected ? palette.color(QPalette::HighlightedText)
                                                    : palette.color(colour_);
    const QString cache_key = QStringLiteral("reminder:%1:%2x%3:%4")
                                  .arg(own_svg_)
                                  .arg(size.width())
                                  .arg(size.height())
                                  .arg(colour.rgba());
    QPixmap cached;
    if (QPixmapCache::find(cache_key, &cached)) return cached;

    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QSvgRenderer(own_svg_).render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    // The shape stays, in the colour of the text around it.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    painter.end();
    cached = QPixmap::fromImage(std::move(image));
    QPixmapCache::insert(cache_key, cached);
    return cached;
  }

  QIcon theme_;
  QString own_svg_;
  QPalette::ColorRole colour_;
};

QIcon theme_or_own(const char* theme_name, const char* own_name, QPalette::ColorRole colour) {
  return QIcon(new ThemeOrOwnIcon(QIcon::fromTheme(QLatin1String(theme_name)),
                                  QStringLiteral(":/dialog-icons/%1.svg").arg(QLatin1String(own_name)),
                                  colour));
}

// The desktop's style, with the dialogs' icons above.
class DialogIconStyle : public QProxyStyle {
 public:
  explicit DialogIconStyle(QStyle* desktop_style)
      : QProxyStyle(desktop_style),
        // The theme names Qt's styles ask for.
        question_(theme_or_own("dialog-question", "dialog-question-symbolic", QPalette::WindowText)),
        error_(theme_or_own("dialog-error", "dialog-error-symbolic", QPalette::WindowText)),
        yes_(theme_or_own("dialog-ok", "object-select-symbolic", QPalette::ButtonText)),
        no_(theme_or_own("dialog-cancel", "process-stop-symbolic", QPalette::ButtonText)) {}

  QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
    switch (which) {
      case SP_MessageBoxQuestion:
        return question_;
      case SP_MessageBoxCritical:
        return error_;
      case SP_DialogYesButton:
      case SP_DialogOkButton:
        return yes_;
      case SP_DialogNoButton:
        return no_;
      default:
        return QProxyStyle::standardIcon(which, option, widget);
    }
  }

 private:
  QIcon question_, error_, yes_, no_;
};

}  // namespace

void dialog_icons::install() {
  if (dynamic_cast<DialogIconStyle*>(QApplication::style()) != nullptr) return;
  // Around the style in use, which the new one takes over: whatever the desktop, the command line or
  // the environment chose stays.
  QApplication::setStyle(new DialogIconStyle(QApplication::style()));
}

#endif
