// What keyboard and screen-reader users rely on, on the offscreen platform: a mark they can see on
// every control the keyboard reaches, whatever style the desktop gives, and a name for every control
// and for the window, as a screen reader reads them.

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QStyleFactory>
#include <QTest>
#include <cmath>

#include "app_fixture.h"
#include "ui/key_guard.h"

using namespace fixture;

namespace {

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
double luminance(QRgb c) {
  const auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The pixels within `reach` of the edge of `rect`, inside or outside it, whose colour changed from
// one picture of the window to the other with a contrast of at least 3:1 (the guidelines' least
// for a focus mark).
int changed_at_edge(const QImage& before, const QImage& after, const QRect& rect, int reach = 3) {
  const QRect outer = rect.adjusted(-reach, -reach, reach, reach).intersected(before.rect());
  const QRect inner = rect.adjusted(reach, reach, -reach, -reach);
  int changed = 0;
  for (int y = outer.top(); y <= outer.bottom(); ++y)
    for (int x = outer.left(); x <= outer.right(); ++x)
      if (!inner.contains(x, y) && contrast(before.pixel(x, y), after.pixel(x, y)) >= 3.0) ++changed;
  return changed;
}

// The area of a line two pixels thick around the control: the least that a focus mark covers.
int ring_area(const QSize& size) { return 2 * 2 * (size.width() + size.height()); }

QImage picture(QWidget* window) { return window->grab().toImage(); }

QRect in_window(QWidget* widget) {
  return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

QPushButton* button_with_text(QWidget* root, const QString& text) {
  for (auto* b : root->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

QString accessible_name(QObject* object) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
  return iface != nullptr ? iface->text(QAccessible::Name) : QStringLiteral("<none>");
}

}  // namespace

class AccessibilityTest : public QObject {
  Q_OBJECT

 private slots:
  // Every style this machine has: Fusion (what most Linux desktops give Qt programs), Windows, and
  // any other installed.
  void keyboardFocusIsVisibleOnEveryControl_data() {
    QTest::addColumn<QString>("style");
    for (const QString& key : QStyleFactory::keys()) QTest::newRow(qPrintable(key)) << key;
  }
  void keyboardFocusIsVisibleOnEveryControl() {
    QFETCH(QString, style);
    QApplication::setStyle(QStyleFactory::create(style));
    AppDir dir;
    auto app = start_app(dir);
    QWidget* window = app->view().window;
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    const QImage unfocused = picture(window);

    QWidget* entry = app->view().interval_entry;
    QWidget* start = app->view().start_button;
    QWidget* test = button_with_text(window, QStringLiteral("测试提醒"));
    struct Step {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      QWidget* reaches;
    };
    const Step steps[] = {{Qt::Key_Tab, Qt::NoModifier, entry},  {Qt::Key_Tab, Qt::NoModifier, start},
                          {Qt::Key_Tab, Qt::NoModifier, test},   {Qt::Key_Tab, Qt::ShiftModifier, start},
                          {Qt::Key_Right, Qt::NoModifier, test}, {Qt::Key_Left, Qt::NoModifier, start}};
    for (const Step& step : steps) {
      press(step.key, step.modifiers);
      QCOMPARE(QApplication::focusWidget(), step.reaches);
      const QImage focused = picture(window);
      QVERIFY2(
          changed_at_edge(unfocused, focused, in_window(step.reaches)) >= ring_area(step.reaches->size()),
          qPrintable(QStringLiteral("%1 reached by key %2")
                         .arg(step.reaches->metaObject()->className())
                         .arg(step.key)));
      // Only the control with the focus is marked.
      for (QWidget* other : {entry, start, test})
        if (other != step.reaches)
          QVERIFY(changed_at_edge(unfocused, focused, in_window(other)) < ring_area(other->size()) / 2);
    }

    // A click moves the focus without the mark: the mouse user sees where they clicked.
    QTest::mouseClick(entry, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), entry);
    const QImage clicked = picture(window);
    for (QWidget* w : {entry, start, test})
      QVERIFY(changed_at_edge(unfocused, clicked, in_window(w)) < ring_area(w->size()) / 2);
  }

  void keyboardFocusIsVisibleInTheQuestion() {
    AppDir dir;
    auto app = start_app(dir);
    QPointer<QMessageBox> box;
    on_next_box([&box](QMessageBox* b) { box = b; });
    app->test_reminder();
    QTRY_VERIFY(box != nullptr);
    QVERIFY(QTest::qWaitForWindowActive(box));
    QAbstractButton* yes = box->button(QMessageBox::Yes);
    QAbstractButton* no = box->button(QMessageBox::No);
    // The box gives its default answer the focus, unmarked: no key has moved it yet.
    QCOMPARE(QApplication::focusWidget(), yes);
    const QImage at_first = picture(box);
    // Keys reach the box once it has been there long enough to be seen.
    QTest::qWait(int(key_guard::delay.count()) + 100);

    press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), no);
    const QImage on_no = picture(box);
    QVERIFY(changed_at_edge(at_first, on_no, in_window(no)) >= ring_area(no->size()));
    press(Qt::Key_Left);
    QCOMPARE(QApplication::focusWidget(), yes);
    const QImage on_yes = picture(box);
    QVERIFY(changed_at_edge(at_first, on_yes, in_window(yes)) >= ring_area(yes->size()));
    QVERIFY(changed_at_edge(at_first, on_yes, in_window(no)) < ring_area(no->size()) / 2);
    box->button(QMessageBox::Yes)->click();
  }

  void everyControlHasTheNameShownBesideIt() {
    AppDir dir;
    auto app = start_app(dir);
    QWidget* window = app->view().window;
    QAccessibleInterface* w = QAccessible::queryAccessibleInterface(window);
    QVERIFY(w != nullptr);
    QCOMPARE(w->role(), QAccessible::Window);
    QCOMPARE(w->text(QAccessible::Name), QStringLiteral("定时提醒器"));

    // The entry is announced with its label, and the label says what it labels.
    QLabel* label = nullptr;
    for (auto* l : window->findChildren<QLabel*>())
      if (l->text() == QStringLiteral("提醒间隔(分钟):")) label = l;
    QVERIFY(label != nullptr);
    QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(app->view().interval_entry);
    QCOMPARE(entry->role(), QAccessible::EditableText);
    QCOMPARE(entry->text(QAccessible::Name), label->text());
    const auto its_label = entry->relations(QAccessible::Label);
    QCOMPARE(its_label.size(), 1);
    QCOMPARE(its_label.constFirst().first->object(), label);
    const auto labelled = QAccessible::queryAccessibleInterface(label)->relations(QAccessible::Labelled);
    QCOMPARE(labelled.size(), 1);
    QCOMPARE(labelled.constFirst().first->object(), app->view().interval_entry);

    // Buttons and labels carry the text they show, in every display state.
    for (int state = 0; state < 2; ++state) {
      for (auto* b : window->findChildren<QPushButton*>()) QCOMPARE(accessible_name(b), b->text());
      for (auto* l : window->findChildren<QLabel*>()) QCOMPARE(accessible_name(l), l->text());
      app->view().interval_entry->setText(QStringLiteral("5"));
      app->toggle_reminder();
    }
    QCOMPARE(app->view().start_button->text(), QStringLiteral("开始提醒"));
  }

  void theQuestionIsAnAlertWithNamedButtons() {
    AppDir dir;
    auto app = start_app(dir);
    QPointer<QMessageBox> box;
    on_next_box([&box](QMessageBox* b) { box = b; });
    app->test_reminder();
    QTRY_VERIFY(box != nullptr);
    QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(box);
    QCOMPARE(alert->role(), QAccessible::AlertMessage);
    QCOMPARE(alert->text(QAccessible::Name), QStringLiteral("定时提醒"));
    QCOMPARE(accessible_name(box->button(QMessageBox::Yes)), QStringLiteral("是"));
    QCOMPARE(accessible_name(box->button(QMessageBox::No)), QStringLiteral("否"));
    box->button(QMessageBox::Yes)->click();
  }
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
