#include "ui/key_guard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QKeyEvent>
#include <QWidget>

namespace {

// One for the whole application, watching every key event: a key held down outlives the box it was
// pressed in, and once the box closes its repeats go to the main window, where a button has the
// focus.
class KeyGuard : public QObject {
 public:
  static KeyGuard& instance() {
    static auto* guard = [] {
      auto* created = new KeyGuard(qApp);
      qApp->installEventFilter(created);
      return created;
    }();
    return *guard;
  }

  void watch(QWidget* box) {
    boxes_.insert(box, QElapsedTimer());
    connect(box, &QObject::destroyed, this, [this, box] {
      boxes_.remove(box);
      passed_.removeIf(
          [box](QHash<quint64, const QObject*>::iterator passed) { return passed.value() == box; });
    });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
        if (auto box = boxes_.find(watched); box != boxes_.end()) box->start();
        return false;
      case QEvent::ShortcutOverride:
        // Accepted, so that no shortcut acts on it either; the key press that follows is ignored.
        if (!swallow(watched, static_cast<QKeyEvent*>(event))) return false;
        event->accept();
        return true;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        return swallow(watched, static_cast<QKeyEvent*>(event));
      default:
        return false;
    }
  }

 private:
  struct Held {
    bool released = false;
    quint64 released_at = 0;
  };

  // The key itself where the system names it, so that a modifier pressed meanwhile does not make it
  // another key.
  static quint64 key_of(const QKeyEvent* key) {
    return key->nativeScanCode() != 0 ? key->nativeScanCode() : (quint64{1} << 32) | quint32(key->key());
  }

  // Each event reaches the focused widget first and then its parents, this filter every time:
  // whatever is decided holds for the later steps too.
  bool swallow(QObject* receiver, const QKeyEvent* key) {
    const quint64 id = key_of(key);
    const bool press = key->type() != QEvent::KeyRelease;
    if (auto held = held_.find(id); held != held_.end()) {
      if (!press) {
        // Qt flags the release of a repeat only when the repeat's press has already arrived, which
        // it often has not: the flagless ones may still be followed by a press at once.
        if (!key->isAutoRepeat()) *held = {true, key->timestamp()};
        return true;
      }
      const bool repeat = key->isAutoRepeat() || !held->released ||
                          key->timestamp() - held->released_at <= quint64(key_guard::repeat_pair_gap.count());
      if (repeat) {
        held->released = false;
        return true;
      }
      // Let go and pressed anew: a key like any other.
      held_.erase(held);
    }
    const QObject* window = window_of(receiver);
    if (window == nullptr) return false;
    if (!press) {
      // The release of a key this window never saw go down: held since before the window took the
      // keyboard (a box on Xwayland, before X gave it the focus; the main window, come to with the
      // key still held from another program), and, if a press follows at once, repeating.
      if (passed_.value(id) != window) unseen_releases_.insert(id, key->timestamp());
      return false;
    }
    const auto box = boxes_.constFind(window);
    const bool early =
        box != boxes_.constEnd() && (!box->isValid() || box->elapsed() < key_guard::delay.count());
    if (!early && !follows_unseen_release(id, key->timestamp())) {
      passed_.insert(id, window);
      return false;
    }
    held_.insert(id, Held());
    return true;
  }

  // An X11 repeat of a key held since before the window had the keyboard: it reaches the window (a
  // box after its delay) as a release and a press of one time, Qt's flag or not. A flagged press alone is not
  // taken for one: Wine flags a deliberate press so at times.
  bool follows_unseen_release(quint64 id, quint64 timestamp) {
#ifdef Q_OS_WIN
    // Windows repeats a held key as presses alone, never as a release and a press: the pairs are X11's.
    Q_UNUSED(id);
    Q_UNUSED(timestamp);
    return false;
#else
    const auto release = unseen_releases_.constFind(id);
    return release != unseen_releases_.constEnd() &&
           timestamp - *release <= quint64(key_guard::repeat_pair_gap.count());
#endif
  }

  static const QObject* window_of(QObject* receiver) {
    return receiver->isWidgetType() ? static_cast<QWidget*>(receiver)->window() : nullptr;
  }

  using QObject::QObject;

  QHash<const QObject*, QElapsedTimer> boxes_;  // the guarded boxes, each with the time since shown
  QHash<quint64, Held> held_;                   // keys that went down where they were ignored
  QHash<quint64, const QObject*> passed_;       // keys whose press was let through, with the window
  QHash<quint64, quint64> unseen_releases_;     // the last release of a key its window never saw down
};

}  // namespace

namespace key_guard {

void install(QWidget* box) { KeyGuard::instance().watch(box); }

}  // namespace key_guard
