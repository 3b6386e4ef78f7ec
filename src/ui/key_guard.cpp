#include "ui/key_guard.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QSet>
#include <QWidget>

namespace {

class KeyGuard : public QObject {
 public:
  explicit KeyGuard(QWidget* box) : QObject(box), box_(box) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
        if (watched == box_) shown_.start();
        return false;
      case QEvent::ShortcutOverride:
        // Accepted, so that no shortcut acts on it either; the key press that follows is ignored.
        if (!swallow(static_cast<QKeyEvent*>(event))) return false;
        event->accept();
        return true;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        return swallow(static_cast<QKeyEvent*>(event));
      default:
        return false;
    }
  }

 private:
  bool swallow(const QKeyEvent* key) {
    const bool early = !shown_.isValid() || shown_.elapsed() < key_guard::delay.count();
    // Each event reaches the focused button first and then its parents: decide once per key event
    // and per object, by key and type; a key held down since the box appeared stays ignored until
    // it is let go.
    if (key->type() == QEvent::KeyPress && early) held_.insert(key->key());
    const bool held = held_.contains(key->key());
    if (key->type() == QEvent::KeyRelease && !key->isAutoRepeat()) held_.remove(key->key());
    return early || held;
  }

  QWidget* box_;
  QElapsedTimer shown_;
  QSet<int> held_;
};

}  // namespace

namespace key_guard {

void install(QWidget* box) {
  auto* guard = new KeyGuard(box);
  box->installEventFilter(guard);
  // Keys go to the focused button first: the box's buttons and other children are watched too.
  for (QWidget* child : box->findChildren<QWidget*>()) child->installEventFilter(guard);
}

}  // namespace key_guard
