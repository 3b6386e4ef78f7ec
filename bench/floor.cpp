// The floor: the reminder's window with none of its logic. Same title, size, icon, widgets, texts,
// font, colours and layout as src/ui/main_window.cpp, and the audio library set up the same way
// before the window is shown (the output itself opens only around a clip, which the floor never
// plays). Whatever the reminder costs beyond this is its own code.
// A copy, not a call: setup_ui builds this window inside ReminderApp, whose logic the floor leaves out.

#include <SDL.h>

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QWidget>
#include <cstdlib>

namespace {

void add_gap(QGridLayout* grid, int row, int pixels) {
  grid->addItem(new QSpacerItem(0, pixels, QSizePolicy::Fixed, QSizePolicy::Fixed), row, 0);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);

  auto* root = new QWidget();
  root->setWindowTitle(QStringLiteral("定时提醒器"));
  root->setFixedSize(300, 200);
  const QString icon_path = QCoreApplication::applicationDirPath() + QStringLiteral("/freedom.ico");
  if (QFileInfo::exists(icon_path)) root->setWindowIcon(QIcon(icon_path));

  // As the program: no signal handlers (so the bench can stop it), no output until a clip plays.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

  auto* frame = new QWidget(root);
  auto* grid = new QGridLayout(frame);
  grid->setSizeConstraint(QLayout::SetFixedSize);
  grid->setContentsMargins(20, 20, 20, 20);
  grid->setSpacing(0);

  auto* heading = new QLabel(QStringLiteral("定时提醒器"), frame);
  heading->setFont(QFont(QStringLiteral("微软雅黑"), 14, QFont::Bold));
  grid->addWidget(heading, 0, 0, 1, 2, Qt::AlignHCenter | Qt::AlignVCenter);
  add_gap(grid, 1, 20 + 5);

  grid->addWidget(new QLabel(QStringLiteral("提醒间隔(分钟):"), frame), 2, 0,
                  Qt::AlignLeft | Qt::AlignVCenter);
  auto* entry = new QLineEdit(frame);
  const QFontMetrics metrics = entry->fontMetrics();
  const int chrome = entry->sizeHint().width() - 17 * metrics.horizontalAdvance(u'x');
  entry->setFixedWidth(metrics.horizontalAdvance(QString(10, u'0')) + chrome);
  entry->setText(QStringLiteral("30"));
  grid->addWidget(entry, 2, 1, Qt::AlignLeft | Qt::AlignVCenter);
  add_gap(grid, 3, 5 + 20);

  auto* buttons = new QWidget(frame);
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(5, 0, 5, 0);
  row->setSpacing(5 + 5);
  auto* start_button = new QPushButton(QStringLiteral("开始提醒"), buttons);
  auto* test_button = new QPushButton(QStringLiteral("测试提醒"), buttons);
  row->addWidget(start_button);
  row->addWidget(test_button);
  grid->addWidget(buttons, 4, 0, 1, 2, Qt::AlignCenter);
  add_gap(grid, 5, 20 + 10);

  auto* status = new QLabel(QStringLiteral("状态: 未启动"), frame);
  QPalette palette = status->palette();
  palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
  status->setPalette(palette);
  grid->addWidget(status, 6, 0, 1, 2, Qt::AlignCenter);
  add_gap(grid, 7, 10);

  root->setFocusPolicy(Qt::ClickFocus);
  root->setFocus();

  root->show();
  return QApplication::exec();
}
