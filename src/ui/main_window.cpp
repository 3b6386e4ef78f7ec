#include <QAccessible>
#include <QAccessibleWidget>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QWidget>

#include "app/reminder_app.h"
#include "shared_names.h"
#include "ui/dialog_icons.h"
#include "ui/focus_ring.h"

namespace {

// Vertical gap between two grid rows: the margin below one widget plus the margin above the next.
void add_gap(QGridLayout* grid, int row, int pixels) {
  grid->addItem(new QSpacerItem(0, pixels, QSizePolicy::Fixed, QSizePolicy::Fixed), row, 0);
}

// Enter presses the focused button it watches, as Space does. Not done through the buttons'
// autoDefault: that makes a focused button the window's default one, which the native Windows style
// animates (a pulse redrawn 30 times a second, on a 60 Hz timer) for as long as the window stays
// open, even behind other windows.
class EnterClicks : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    static_cast<QPushButton*>(watched)->click();
    return true;
  }
};

// Qt describes a plain top-level widget as a client area (a "filler" to AT-SPI), and a screen reader
// then announces no window at all: it is the program's window, named by its title.
QAccessibleInterface* plain_window_as_window(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String("QWidget") || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  return widget->isWindow() ? new QAccessibleWidget(widget, QAccessible::Window) : nullptr;
}

}  // namespace

void ReminderApp::setup_ui() {
  QAccessible::installFactory(plain_window_as_window);
  // A screen reader that was there at start may have had the window described already, the old way.
  if (QAccessibleInterface* described = QAccessible::queryAccessibleInterface(window_);
      described != nullptr && described->role() != QAccessible::Window)
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(described));
  focus_ring::install();
  dialog_icons::install();

  // The content keeps its natural size in the top-left corner of the fixed window and is clipped
  // there, never squeezed: the window itself has no layout.
  auto* frame = new QWidget(window_);
  auto* grid = new QGridLayout(frame);
  grid->setSizeConstraint(QLayout::SetFixedSize);
  grid->setContentsMargins(20, 20, 20, 20);
  grid->setSpacing(0);

  // The first QLabel(const QString&, QWidget*) made: tests/probe/probe.cpp takes it for the start of
  // setup_ui.
  auto* heading = new QLabel(QStringLiteral(REMINDER_NAME), frame);
  heading->setFont(QFont(QStringLiteral("微软雅黑"), 14, QFont::Bold));
  grid->addWidget(heading, 0, 0, 1, 2, Qt::AlignHCenter | Qt::AlignVCenter);
  add_gap(grid, 1, 20 + 5);

  auto* interval_label = new QLabel(QStringLiteral("提醒间隔(分钟):"), frame);
  grid->addWidget(interval_label, 2, 0, Qt::AlignLeft | Qt::AlignVCenter);
  interval_entry_ = new QLineEdit(frame);
  // The label names the entry: a screen reader announces the entry with it.
  interval_label->setBuddy(interval_entry_);
  // Ten digits wide, plus the frame and margins that the style gives its default width.
  const QFontMetrics metrics = interval_entry_->fontMetrics();
  const int chrome = interval_entry_->sizeHint().width() - 17 * metrics.horizontalAdvance(u'x');
  interval_entry_->setFixedWidth(metrics.horizontalAdvance(QString(10, u'0')) + chrome);
  interval_entry_->setText(QString::fromStdString(settings_json::interval_entry_text(config_)));
  grid->addWidget(interval_entry_, 2, 1, Qt::AlignLeft | Qt::AlignVCenter);
  add_gap(grid, 3, 5 + 20);

  auto* buttons = new QWidget(frame);
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(5, 0, 5, 0);
  row->setSpacing(5 + 5);
  start_button_ = new QPushButton(buttons);
  auto* test_button = new QPushButton(QStringLiteral("测试提醒"), buttons);
  row->addWidget(start_button_);
  row->addWidget(test_button);
  grid->addWidget(buttons, 4, 0, 1, 2, Qt::AlignCenter);
  add_gap(grid, 5, 20 + 10);

  status_label_ = new QLabel(frame);
  grid->addWidget(status_label_, 6, 0, 1, 2, Qt::AlignCenter);
  add_gap(grid, 7, 10);

  QObject::connect(start_button_, &QPushButton::clicked, window_, [this] { toggle_reminder(); });
  // Enter presses a focused button, as Space does; Enter in the entry presses Start/Stop.
  auto* enter_clicks = new EnterClicks(window_);
  start_button_->installEventFilter(enter_clicks);
  test_button->installEventFilter(enter_clicks);
  QObject::connect(interval_entry_, &QLineEdit::returnPressed, start_button_, &QPushButton::click);
  QObject::connect(test_button, &QPushButton::clicked, window_, [this] { test_reminder(); });
  // Pressed comes before clicked, for the mouse and for Space alike (Enter clicks at once).
  QObject::connect(test_button, &QPushButton::pressed, window_, [this] { test_pressed(); });

  // No widget has the keyboard focus at start: the window keeps it itself.
  window_->setFocusPolicy(Qt::ClickFocus);
  window_->setFocus();

  set_display_state(DisplayState::not_started);
}

void ReminderApp::set_display_state(DisplayState state) {
  static const QColor red(255, 0, 0);
  static const QColor green(0, 128, 0);
  const bool running = state == DisplayState::running;
  start_button_->setText(running ? QStringLiteral("停止提醒") : QStringLiteral("开始提醒"));
  switch (state) {
    case DisplayState::not_started:
      status_label_->setText(QStringLiteral("状态: 未启动"));
      break;
    case DisplayState::running:
      status_label_->setText(QStringLiteral("状态: 运行中"));
      break;
    case DisplayState::stopped:
      status_label_->setText(QStringLiteral("状态: 已停止"));
      break;
  }
  QPalette palette = status_label_->palette();
  palette.setColor(QPalette::WindowText, running ? green : red);
  status_label_->setPalette(palette);
}
