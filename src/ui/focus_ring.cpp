#include "ui/focus_ring.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleHintReturnMask>

namespace {

constexpr int ring_width = 2;

// The ring's own placement. It lies above the window's other children rather than beside the
// control, in its parent, which would clip it (the button row has no margin above or below); and it
// is ring_width wide whatever the desktop's style says.
class RingStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* answer) const override {
    switch (hint) {
      case SH_FocusFrame_AboveWidget:
        return 1;
      case SH_FocusFrame_Mask:
        if (auto* mask = qstyleoption_cast<QStyleHintReturnMask*>(answer); mask && option)
          mask->region = QRegion(option->rect) -
                         QRegion(option->rect.adjusted(ring_width, ring_width, -ring_width, -ring_width));
        return 1;
      default:
        return QProxyStyle::styleHint(hint, option, widget, answer);
    }
  }

  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin) return ring_width;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// Qt keeps a QFocusFrame out of the accessible tree: a screen reader does not meet the ring.
class Ring : public QFocusFrame {
 public:
  Ring(QWidget* window, QStyle* style) : QFocusFrame(window) { setStyle(style); }

 protected:
  // The text colour contrasts with the window's background in every theme, dark ones included.
  void paintEvent(QPaintEvent*) override {
    if (widget() != nullptr) QPainter(this).fillRect(rect(), palette().color(QPalette::WindowText));
  }

  // Where Qt scales the window by a fraction (a font DPI of 100 makes it 100/96), a screen pixel
  // that the ring's edge only half covers is painted, but Qt copies a changed place to the screen
  // from the nearest whole pixel in: a line of the ring, one pixel wide, stayed on the screen at the
  // entry's left edge after Tab, and a ring drawn anew lacked that line. Both the place the ring
  // leaves and the one it takes are repainted a pixel wider.
  bool event(QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide) {
      const QRect now = isVisible() ? geometry() : QRect();
      if (now != shown_at_ && parentWidget() != nullptr) {
        for (const QRect& place : {shown_at_, now})
          if (place.isValid()) parentWidget()->update(place.adjusted(-1, -1, 1, 1));
        shown_at_ = now;
      }
    }
    return QFocusFrame::event(event);
  }

 private:
  QRect shown_at_;
};

class FocusWatcher : public QObject {
 public:
  explicit FocusWatcher(QObject* parent) : QObject(parent), style_(new RingStyle) { style_->setParent(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
        navigating_ = moves_focus(static_cast<QKeyEvent*>(event)->key());
        break;
      case QEvent::KeyRelease:
        navigating_ = false;
        break;
      case QEvent::FocusIn:
        if (watched->isWidgetType())
          follow(static_cast<QWidget*>(watched), static_cast<QFocusEvent*>(event)->reason());
        break;
      default:
        break;
    }
    return false;
  }

 private:
  // Tab and Shift+Tab move the focus through a window; the arrows move it between buttons.
  static bool moves_focus(int key) {
    return key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Left || key == Qt::Key_Right ||
           key == Qt::Key_Up || key == Qt::Key_Down;
  }

  void follow(QWidget* widget, Qt::FocusReason reason) {
    QWidget* window = widget->window();
    Ring* ring = nullptr;
    for (QObject* child : window->children())
      if (auto* found = dynamic_cast<Ring*>(child)) ring = found;
    // Qt gives the Tab reason also to the focus that a new window hands its first control: only a key
    // that moves the focus counts.
    const bool by_keyboard =
        navigating_ && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason);
    navigating_ = false;
    if (widget->isWindow() || reason == Qt::MouseFocusReason) {
      if (ring != nullptr) ring->setWidget(nullptr);
    } else if (by_keyboard) {
      if (ring == nullptr) ring = new Ring(window, style_);
      ring->setWidget(widget);
    } else if (ring != nullptr && ring->widget() != nullptr) {
      // The window coming back to the front, or the program moving the focus, while the keyboard
      // is in use there: the ring stays with the focus.
      ring->setWidget(widget);
    }
  }

  bool navigating_ = false;
  QStyle* style_;
};

}  // namespace

namespace focus_ring {

void install() {
  for (QObject* child : qApp->children())
    if (dynamic_cast<FocusWatcher*>(child) != nullptr) return;
  qApp->installEventFilter(new FocusWatcher(qApp));
}

}  // namespace focus_ring
