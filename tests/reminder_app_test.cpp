// The window, Start/Stop, the settings file as Start writes it, and the alert, on the offscreen
// platform. Time-dependent schedule behaviour lives in schedule_test.

#include <sys/resource.h>

#include <QDir>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <csignal>
#include <thread>

#include "app_fixture.h"
#include "ui/key_guard.h"

using namespace fixture;

namespace {

const QColor red(255, 0, 0);
const QColor green(0, 128, 0);

QColor status_colour(const ReminderApp& app) {
  return app.view().status_label->palette().color(QPalette::WindowText);
}

template <typename T>
T* child_with_text(QWidget* root, const QString& text) {
  for (T* w : root->findChildren<T*>())
    if (w->text() == text) return w;
  return nullptr;
}

// The disk driver holds its file open while its output is open, and closes it with the output: with
// no descriptor of this process on the file, the output is released, however long a loaded machine
// stalls the driver between two writes. Waits up to ten seconds for that.
bool output_released(const QString& file) {
  const QString path = QFileInfo(file).absoluteFilePath();
  const auto open_here = [&] {
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
      // A file removed while open reads "path (deleted)".
      const QString target = QFile::symLinkTarget(fds.filePath(fd));
      if (target == path || target.startsWith(path + QStringLiteral(" ("))) return true;
    }
    return false;
  };
  for (int i = 0; i < 100; ++i) {
    if (!open_here()) return true;
    QTest::qWait(100);
  }
  return false;
}

// Samples (S16LE) of what the disk driver wrote that are clearly not silence: one clip holds about
// 51,000.
int loud_samples(const QByteArray& played) {
  int loud = 0;
  for (qsizetype i = 0; i + 1 < played.size(); i += 2) {
    const auto sample =
        static_cast<int16_t>(static_cast<uint8_t>(played[i]) | static_cast<uint8_t>(played[i + 1]) << 8);
    if (sample > 64 || sample < -64) ++loud;
  }
  return loud;
}

// Key events as a keyboard sends them, each with its time: a press (after the ShortcutOverride that
// Qt sends first), a release, and the repeats of a held key as Windows and Wayland send them
// (flagged presses) or as X11 does (a release and a press with one time, which Qt does not always
// flag).
class KeyboardClock {
 public:
  void press(QWidget* to, Qt::Key key, bool repeat = false) {
    QKeyEvent shortcut(QEvent::ShortcutOverride, key, Qt::NoModifier, QString(), repeat);
    shortcut.setTimestamp(ms_);
    shortcut.ignore();
    QApplication::sendEvent(to, &shortcut);
    send(to, QEvent::KeyPress, key, repeat);
  }
  void release(QWidget* to, Qt::Key key, bool repeat = false) { send(to, QEvent::KeyRelease, key, repeat); }
  void repeat(QWidget* to, Qt::Key key, bool flagged) {
    ms_ += 30;
    if (!flagged) release(to, key);
    press(to, key, flagged);
  }
  // X11's repeat as Qt's xcb platform delivers it when the press has already arrived: both flagged.
  void flagged_pair(QWidget* to, Qt::Key key) {
    ms_ += 30;
    release(to, key, true);
    press(to, key, true);
  }
  // A deliberate click, well after anything before it.
  void click(QWidget* to, Qt::Key key) {
    ms_ += 150;
    press(to, key);
    ms_ += 80;
    release(to, key);
  }

 private:
  void send(QWidget* to, QEvent::Type type, Qt::Key key, bool repeat) {
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
    QKeyEvent event(type, key, Qt::NoModifier, text, repeat);
    event.setTimestamp(ms_);
    QApplication::sendEvent(to, &event);
  }
  quint64 ms_ = 1'000'000;
};

// Seconds of sound the disk driver wrote (44.1 kHz, 16-bit stereo): how long the output was open.
double seconds_open(const QByteArray& played) { return double(played.size()) / (44100 * 4); }

}  // namespace

class ReminderAppTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { fake_beep::reset(); }

  void entryShowsStoredInterval_data() {
    QTest::addColumn<QByteArray>("file");  // empty: no settings file
    QTest::addColumn<QString>("entry");
    QTest::newRow("no file") << QByteArray() << "30";
    QTest::newRow("stored 5 with a Chinese member")
        << QByteArray("{\"interval_minutes\": 5, \"备注\": \"喝水\"}") << "5";
    QTest::newRow("text holding 15") << QByteArray("{\"interval_minutes\": \"15\"}") << "15";
    QTest::newRow("real number 2.5") << QByteArray("{\"interval_minutes\": 2.5}") << "2.5";
    QTest::newRow("real number 45.0") << QByteArray("{\"interval_minutes\": 45.0}") << "45.0";
    QTest::newRow("whole number beyond 64 bits")
        << QByteArray("{\"interval_minutes\": 123456789012345678901234567890}")
        << "123456789012345678901234567890";
    QTest::newRow("other members only") << QByteArray("{\"theme\": \"dark\"}") << "30";
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"interval_minutes\": 5}") << "30";
    QTest::newRow("broken JSON") << QByteArray("{\"interval_minutes\": 5,") << "30";
    QTest::newRow("empty file") << QByteArray("") << "30";
    QTest::newRow("top level is an array") << QByteArray("[5]") << "30";
  }
  void entryShowsStoredInterval() {
    QFETCH(QByteArray, file);
    QFETCH(QString, entry);
    AppDir dir;
    const bool has_file = QByteArray(QTest::currentDataTag()) != "no file";
    if (has_file) dir.with_settings(file);
    auto app = start_app(dir);
    QCOMPARE(app->view().interval_entry->text(), entry);
    // Reading never writes: the file stays as it was, and none is created.
    QCOMPARE(QFile::exists(dir.settings()), has_file);
    if (has_file) QCOMPARE(read_file(dir.settings()), file);
  }

  void settingsDirectoryThatIsADirectoryGivesDefaults() {
    AppDir dir;
    QVERIFY(QDir(dir.dir.path()).mkdir("reminder_config.json"));
    auto app = start_app(dir);
    QCOMPARE(app->view().interval_entry->text(), QStringLiteral("30"));
  }

  void windowHasItsFixedLayout() {
    AppDir dir;
    auto app = start_app(dir);
    QWidget* root = app->view().window;
    QCOMPARE(root->windowTitle(), QStringLiteral("定时提醒器"));
    QCOMPARE(root->minimumSize(), QSize(300, 200));
    QCOMPARE(root->maximumSize(), QSize(300, 200));

    auto* heading = child_with_text<QLabel>(root, QStringLiteral("定时提醒器"));
    auto* label = child_with_text<QLabel>(root, QStringLiteral("提醒间隔(分钟):"));
    auto* test_button = child_with_text<QPushButton>(root, QStringLiteral("测试提醒"));
    QVERIFY(heading && label && test_button);
    QCOMPARE(heading->font().family(), QStringLiteral("微软雅黑"));
    QCOMPARE(heading->font().pointSize(), 14);
    QVERIFY(heading->font().bold());
    QCOMPARE(label->font(), QApplication::font());
    QCOMPARE(app->view().start_button->text(), QStringLiteral("开始提醒"));
    QCOMPARE(app->view().status_label->text(), QStringLiteral("状态: 未启动"));
    QCOMPARE(status_colour(*app), red);

    root->show();
    QVERIFY(QTest::qWaitForWindowExposed(root));
    const auto in_root = [root](QWidget* w) { return QRect(w->mapTo(root, QPoint(0, 0)), w->size()); };
    const QRect h = in_root(heading), l = in_root(label), e = in_root(app->view().interval_entry);
    const QRect s = in_root(app->view().start_button), t = in_root(test_button),
                st = in_root(app->view().status_label);
    // 20 px frame margin; gaps are the sum of the margins below and above, never merged.
    QCOMPARE(h.top(), 20);
    QCOMPARE(l.left(), 20);
    const QRect row1 = l.united(e);
    QCOMPARE(row1.top() - h.bottom() - 1, 25);
    QCOMPARE(s.top() - row1.bottom() - 1, 25);
    QCOMPARE(st.top() - s.bottom() - 1, 30);
    QCOMPARE(t.left() - s.right() - 1, 10);
    QCOMPARE(l.center().y(), e.center().y());  // label centred against the entry
    QVERIFY(e.left() > l.right());
    // The entry is ten digits wide, whatever the font.
    const int digits = app->view().interval_entry->fontMetrics().horizontalAdvance(QString(10, u'0'));
    QVERIFY(e.width() >= digits && e.width() < digits + 30);
    // Natural sizes: nothing is squeezed to fit the fixed window.
    for (QWidget* w : {static_cast<QWidget*>(heading), static_cast<QWidget*>(label),
                       static_cast<QWidget*>(app->view().start_button), static_cast<QWidget*>(test_button),
                       static_cast<QWidget*>(app->view().status_label)})
      QCOMPARE(w->size(), w->sizeHint());
    QCOMPARE(h.center().x(), s.united(t).center().x());  // heading and buttons centred alike
  }

  void noWidgetHasFocusAtStart() {
    AppDir dir;
    auto app = start_app(dir);
    app->view().window->show();
    app->view().window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(app->view().window));
    QCOMPARE(QApplication::focusWidget(), app->view().window);
  }

  void startRefusesWhatIsNotAPositiveNumber_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("message");
    QTest::newRow("letters") << "abc"
                             << "请输入有效的数字";
    QTest::newRow("empty") << ""
                           << "请输入有效的数字";
    QTest::newRow("unit after number") << "45分钟"
                                       << "请输入有效的数字";
    QTest::newRow("stored real number") << "2.5"
                                        << "请输入有效的数字";
    QTest::newRow("larger than the longest wait") << "153722868"
                                                  << "请输入有效的数字";
    QTest::newRow("zero") << "0"
                          << "间隔时间必须大于0";
    QTest::newRow("negative") << "-5"
                              << "间隔时间必须大于0";
  }
  void startRefusesWhatIsNotAPositiveNumber() {
    QFETCH(QString, entry);
    QFETCH(QString, message);
    const QByteArray stored = "{\"interval_minutes\": 5}";
    for (const bool after_stop : {false, true}) {
      AppDir dir;
      dir.with_settings(stored);
      auto app = start_app(dir);
      if (after_stop) app->stop_reminder();
      const QString status = app->view().status_label->text();
      app->view().interval_entry->setText(entry);
      SeenBox seen;
      answer_next_box(QMessageBox::Ok, &seen);
      app->toggle_reminder();
      QTRY_VERIFY(seen.answered);
      QCOMPARE(seen.title, QStringLiteral("错误"));
      QCOMPARE(seen.text, message);
      QCOMPARE(seen.icon, QMessageBox::Critical);
      QCOMPARE(seen.buttons, QStringList{QStringLiteral("确定")});
      QCOMPARE(seen.type, Qt::Dialog);
      QCOMPARE(seen.modality, Qt::WindowModal);
      // Nothing else changes.
      QCOMPARE(read_file(dir.settings()), stored);
      QCOMPARE(app->view().status_label->text(), status);
      QCOMPARE(app->view().start_button->text(), QStringLiteral("开始提醒"));
      QVERIFY(!app->is_running());
      QCOMPARE(app->view().current_worker, 0u);
    }
  }

  void startSavesAndRunsThenStops() {
    AppDir dir;
    dir.with_settings("{\"interval_minutes\": 5, \"备注\": \"喝水\\u4e86\", \"list\": [1, {}], \"x\": 1e16}");
    auto app = start_app(dir);
    app->view().interval_entry->setText(QStringLiteral("　１０ "));
    app->toggle_reminder();
    QCOMPARE(
        read_file(dir.settings()),
        QByteArray(
            "{\n  \"interval_minutes\": 10,\n  \"备注\": \"喝水了\",\n  \"list\": [\n    1,\n    {}\n  ],\n"
            "  \"x\": 1e+16\n}"));
    QVERIFY(app->is_running());
    QVERIFY(app->view().current_worker != 0);
    QCOMPARE(app->view().start_button->text(), QStringLiteral("停止提醒"));
    QCOMPARE(app->view().status_label->text(), QStringLiteral("状态: 运行中"));
    QCOMPARE(status_colour(*app), green);

    // Editing the entry while running changes nothing; the button now stops.
    app->view().interval_entry->setText(QStringLiteral("abc"));
    app->toggle_reminder();
    QVERIFY(!app->is_running());
    QCOMPARE(app->view().start_button->text(), QStringLiteral("开始提醒"));
    QCOMPARE(app->view().status_label->text(), QStringLiteral("状态: 已停止"));
    QCOMPARE(status_colour(*app), red);

    // The same interval again is written again, and a new worker becomes current.
    const auto first_worker = app->view().current_worker;
    QVERIFY(QFile::remove(dir.settings()));
    app->view().interval_entry->setText(QStringLiteral("10"));
    app->toggle_reminder();
    QVERIFY(QFile::exists(dir.settings()));
    QVERIFY(app->view().current_worker != first_worker);
  }

  void startAppendsIntervalAfterOtherMembers() {
    AppDir dir;
    dir.with_settings("{\"theme\": \"dark\", \"size\": 2}");
    auto app = start_app(dir);
    app->toggle_reminder();  // the entry shows 30
    QCOMPARE(read_file(dir.settings()),
             QByteArray("{\n  \"theme\": \"dark\",\n  \"size\": 2,\n  \"interval_minutes\": 30\n}"));
  }

  void startWhoseSaveFailsStillRuns() {
    AppDir dir;
    auto app = start_app(dir.dir.path(), dir.path("missing-directory"));
    app->toggle_reminder();
    QVERIFY(app->is_running());
    QCOMPARE(app->view().status_label->text(), QStringLiteral("状态: 运行中"));
    QVERIFY(!QFile::exists(dir.path("missing-directory")));
  }

  void saveThatFailsHalfwayKeepsTheOldFile() {
    // The file grows past what the process may write: the save fails partway through.
    AppDir dir;
    const auto settings_with_notes = [](char letter, int length) {
      return "{\n  \"interval_minutes\": 5,\n  \"notes\": \"" + QByteArray(length, letter) + "\"\n}";
    };
    // The program read the larger settings; the file holds the smaller ones when Start saves.
    dir.with_settings(settings_with_notes('b', 300'000));
    auto app = start_app(dir);
    const QByteArray old = settings_with_notes('a', 100'000);
    dir.with_settings(old);
    app->view().interval_entry->setText(QStringLiteral("7"));

    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 200'000;
    setrlimit(RLIMIT_FSIZE, &small);
    app->toggle_reminder();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);

    QVERIFY(app->is_running());
    QCOMPARE(read_file(dir.settings()), old);
    QCOMPARE(QDir(dir.dir.path()).entryList(QDir::Files), QStringList{"reminder_config.json"});
  }

  void testAlertAsksAndNoStops_data() {
    QTest::addColumn<bool>("start_first");
    QTest::addColumn<bool>("stop_first");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("status");
    QTest::newRow("before any Start, Yes") << false << false << int(QMessageBox::Yes) << "状态: 未启动";
    QTest::newRow("before any Start, No") << false << false << int(QMessageBox::No) << "状态: 已停止";
    QTest::newRow("after a Stop, Yes") << true << true << int(QMessageBox::Yes) << "状态: 已停止";
    QTest::newRow("after a Stop, No") << true << true << int(QMessageBox::No) << "状态: 已停止";
    QTest::newRow("while running, Yes") << true << false << int(QMessageBox::Yes) << "状态: 运行中";
    QTest::newRow("while running, No") << true << false << int(QMessageBox::No) << "状态: 已停止";
  }
  void testAlertAsksAndNoStops() {
    QFETCH(bool, start_first);
    QFETCH(bool, stop_first);
    QFETCH(int, answer);
    QFETCH(QString, status);
    AppDir dir;
    dir.with_clip();
    auto app = start_app(dir);
    if (start_first) app->toggle_reminder();
    if (stop_first) app->toggle_reminder();
    const auto worker = app->view().current_worker;

    SeenBox seen;
    answer_next_box(static_cast<QMessageBox::StandardButton>(answer), &seen);
    child_with_text<QPushButton>(app->view().window, QStringLiteral("测试提醒"))->click();
    QTRY_VERIFY(seen.answered);
    QCOMPARE(seen.title, QStringLiteral("定时提醒"));
    QCOMPARE(seen.text, QStringLiteral("时间到了！\n\n是否继续提醒？"));
    QCOMPARE(seen.icon, QMessageBox::Question);
    QCOMPARE(seen.default_button, QStringLiteral("是"));
    QVERIFY(seen.buttons.contains(QStringLiteral("是")) && seen.buttons.contains(QStringLiteral("否")));
    QCOMPARE(seen.buttons.size(), 2);
    QCOMPARE(seen.type, Qt::Dialog);
    QCOMPARE(seen.modality, Qt::WindowModal);
    QTRY_COMPARE(open_alert_dialogs(), 0);
    QCOMPARE(app->view().status_label->text(), status);
    QCOMPARE(app->is_running(), status == QStringLiteral("状态: 运行中"));
    QCOMPARE(app->view().current_worker, worker);  // a Test never touches the schedule
  }

  void alertKeepsOrBringsBackTheWindow_data() {
    QTest::addColumn<bool>("minimised");
    QTest::newRow("hidden in the tray: stays hidden") << false;
    QTest::newRow("minimised: comes back with its question") << true;
  }
  void alertKeepsOrBringsBackTheWindow() {
    QFETCH(bool, minimised);
    AppDir dir;
    auto app = start_app(dir);
    app->view().window->show();
    if (minimised)
      app->view().window->showMinimized();
    else
      app->view().window->hide();
    SeenBox seen;
    answer_next_box(QMessageBox::Yes, &seen);
    app->test_reminder();
    QTRY_VERIFY(seen.answered);
    QCOMPARE(app->view().window->isVisible(), minimised);
    QVERIFY(!app->view().window->isMinimized());
  }

  void keysReachingANewBoxAreIgnoredAtFirst_data() {
    QTest::addColumn<bool>("error_box");
    QTest::addColumn<bool>("flagged");  // the repeats flagged as such, or X11's flagless release and press
    QTest::newRow("question, flagged repeats (Windows, Wayland)") << false << true;
    QTest::newRow("question, flagless repeat pairs (X11)") << false << false;
    QTest::newRow("error box, flagless repeat pairs (X11)") << true << false;
  }
  void keysReachingANewBoxAreIgnoredAtFirst() {
    QFETCH(bool, error_box);
    QFETCH(bool, flagged);
    AppDir dir;
    auto app = start_app(dir);
    app->view().window->show();
    struct Seen {
      bool open_after_early_keys = false, open_after_held_key = false, answered = false;
    } seen;
    QPointer<QMessageBox> box;
    // Keys go to the box's focused button and then up to the box, as from the keyboard.
    auto target = [&box] { return box->focusWidget() != nullptr ? box->focusWidget() : box.data(); };
    KeyboardClock keyboard;
    on_next_box([&](QMessageBox* opened) {
      box = opened;
      for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Space}) keyboard.click(target(), key);
      seen.open_after_early_keys = box != nullptr && box->isVisible();
      // Held down from now until well after the delay, then let go: still not an answer.
      keyboard.press(target(), Qt::Key_Escape);
      QTimer::singleShot(int(key_guard::delay.count()) + 150, [&] {
        for (int i = 0; i < 20 && box != nullptr; ++i) keyboard.repeat(target(), Qt::Key_Escape, flagged);
        if (box == nullptr) return;
        keyboard.release(target(), Qt::Key_Escape);
        seen.open_after_held_key = box != nullptr && box->isVisible();
        // A key pressed now answers: Escape is No, or closes the error box.
        keyboard.click(target(), Qt::Key_Escape);
        seen.answered = box == nullptr || !box->isVisible();
      });
    });
    if (error_box) {
      app->view().interval_entry->setText(QStringLiteral("x"));
      QTimer::singleShot(0, [&] { app->toggle_reminder(); });  // its box runs a loop of its own
    } else {
      app->test_reminder();
    }
    QTRY_VERIFY(seen.answered);
    QVERIFY(seen.open_after_early_keys);
    QVERIFY(seen.open_after_held_key);
    if (!error_box) QCOMPARE(app->view().status_label->text(), QStringLiteral("状态: 已停止"));
  }

  void keyHeldThroughABoxDoesNotReachTheWindowAfterIt_data() {
    QTest::addColumn<bool>("pressed_in_box");  // or held since before, only its repeats reaching the box
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("flagged");      // X11's repeat pairs flagged by Qt, or flagless
    QTest::addColumn<bool>("reaches_box");  // or only the window, the box answered by a click
    QTest::newRow("Space pressed in the box, flagless pairs") << true << int(Qt::Key_Space) << false << true;
    // On Xwayland the box can take the keyboard from the program the user types in after the key
    // went down there: the box meets its repeats first, after the delay (GNOME Shell 43: Return
    // held 0.25 s after the question showed answered it at the first repeat, 0.55 s later).
    QTest::newRow("Space held since before, flagless pairs") << false << int(Qt::Key_Space) << false << true;
    // A button ignores Space's flagged presses, not Return's.
    QTest::newRow("Return held since before, flagged pairs") << false << int(Qt::Key_Return) << true << true;
    // Cinnamon's muffin may leave the keyboard with the program the key went down in, the box over
    // it: answered by a click, and the user comes to the window with the key still down.
    QTest::newRow("Space held since before, only the window reached")
        << false << int(Qt::Key_Space) << false << false;
    QTest::newRow("Return held since before, only the window reached, flagged")
        << false << int(Qt::Key_Return) << true << false;
  }
  void keyHeldThroughABoxDoesNotReachTheWindowAfterIt() {
    // The reminders run, so 停止提醒 has the keyboard once the box is gone; a key that went down as
    // the box appeared, or before it, and is still held must not press it.
    QFETCH(bool, pressed_in_box);
    QFETCH(int, key);
    QFETCH(bool, flagged);
    QFETCH(bool, reaches_box);
    const auto held = Qt::Key(key);
    auto repeat = [flagged, held](KeyboardClock& keyboard, QWidget* to) {
      if (flagged)
        keyboard.flagged_pair(to, held);
      else
        keyboard.repeat(to, held, false);
    };
    AppDir dir;
    auto app = start_app(dir);
    app->view().window->show();
    app->view().interval_entry->setText(QStringLiteral("30"));
    app->toggle_reminder();
    QPushButton* stop = app->view().start_button;
    QCOMPARE(stop->text(), QStringLiteral("停止提醒"));
    KeyboardClock keyboard;
    bool answered = false, open_after_repeats = false;
    on_next_box([&](QMessageBox* opened) {
      QPointer<QMessageBox> box = opened;
      if (pressed_in_box) keyboard.press(box->focusWidget(), held);
      QTimer::singleShot(int(key_guard::delay.count()) + 150, [&, box] {
        for (int i = 0; i < 20 && reaches_box && box != nullptr && box->isVisible(); ++i)
          repeat(keyboard, box->focusWidget());
        open_after_repeats = box != nullptr && box->isVisible();
        // Answered by a click.
        if (open_after_repeats) QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        answered = true;
      });
    });
    app->test_reminder();
    QTRY_VERIFY(answered);
    QVERIFY2(open_after_repeats, "the held key's repeats answered the box");
    QSignalSpy pressed(stop, &QPushButton::pressed);
    for (int i = 0; i < 20; ++i) repeat(keyboard, stop);
    keyboard.release(stop, held);
    QCOMPARE(pressed.count(), 0);
    QCOMPARE(app->view().status_label->text(), QStringLiteral("状态: 运行中"));
    // Pressed anew, the key works as ever.
    keyboard.click(stop, held);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(app->view().status_label->text(), QStringLiteral("状态: 已停止"));
  }

  void clipPlaysThroughTheOutputWhichIsThenReleased_data() {
    QTest::addColumn<int>("alerts");  // at once, from the UI thread and a worker
    QTest::newRow("one alert") << 1;
    QTest::newRow("a Test during a scheduled alert") << 2;
  }
  void clipPlaysThroughTheOutputWhichIsThenReleased() {
    // SDL's disk driver writes all that the open output plays, silence included, to a file that
    // each opening truncates: once the file stops growing the output is closed, and the file holds
    // what it played.
    QFETCH(int, alerts);
    const QString out = qEnvironmentVariable("SDL_DISKAUDIOFILE");
    QVERIFY2(!out.isEmpty(), "run with SDL_AUDIODRIVER=disk");
    // Earlier tests' clips may still hold the output.
    QVERIFY(output_released(out));
    QFile::remove(out);
    AppDir dir;
    dir.with_clip();
    auto app = start_app(dir);
    QVERIFY(!QFileInfo::exists(out));  // nothing is opened at start
    std::thread worker;
    if (alerts == 2) worker = std::thread([&] { app->play_reminder_sound(); });
    app->play_reminder_sound();
    if (worker.joinable()) worker.join();
    QTRY_VERIFY(QFileInfo::exists(out));
    QVERIFY(output_released(out));
    QCOMPARE(fake_beep::count(), 0);
    const QByteArray played = read_file(out);
    const int loud = loud_samples(played);
    // The later clip replaces the earlier one, whole.
    QVERIFY2(loud > 45'000 && loud < 2 * 51'000, qPrintable(QStringLiteral("%1 loud samples").arg(loud)));
    // Not a second more than the clip and its drain: the output was released, not kept open.
    QVERIFY2(seconds_open(played) < 4, qPrintable(QStringLiteral("open %1 s").arg(seconds_open(played))));
  }

  void testOpensTheOutputWhenPressed_data() {
    QTest::addColumn<QString>("press");
    QTest::addColumn<bool>("clicked");
    QTest::newRow("mouse, released on the button") << "mouse" << true;
    QTest::newRow("mouse, released elsewhere") << "mouse" << false;
    QTest::newRow("Space") << "space" << true;
    QTest::newRow("Enter, pressed and clicked at once") << "enter" << true;
  }
  void testOpensTheOutputWhenPressed() {
    // The output starts opening at the press, so that the click's clip need not wait for all of it;
    // a press that ends in no click plays nothing and the output is released again.
    QFETCH(QString, press);
    QFETCH(bool, clicked);
    const QString out = qEnvironmentVariable("SDL_DISKAUDIOFILE");
    QVERIFY2(!out.isEmpty(), "run with SDL_AUDIODRIVER=disk");
    QVERIFY(output_released(out));
    QFile::remove(out);
    AppDir dir;
    dir.with_clip();
    auto app = start_app(dir);
    app->view().window->show();
    QVERIFY(QTest::qWaitForWindowExposed(app->view().window));
    auto* test_button = child_with_text<QPushButton>(app->view().window, QStringLiteral("测试提醒"));
    SeenBox seen;
    if (clicked) answer_next_box(QMessageBox::Yes, &seen);

    if (press == QStringLiteral("enter")) {
      test_button->setFocus();
      QTest::keyClick(test_button, Qt::Key_Return);
    } else {
      if (press == QStringLiteral("space")) {
        test_button->setFocus();
        QTest::keyPress(test_button, Qt::Key_Space);
      } else {
        QTest::mousePress(test_button, Qt::LeftButton);
      }
      // Open while the button is still held down, with nothing asked yet.
      QTRY_VERIFY(QFileInfo::exists(out));
      QCOMPARE(open_alert_dialogs(), 0);
      QTest::qWait(300);  // a click as a person makes it
      if (press == QStringLiteral("space"))
        QTest::keyRelease(test_button, Qt::Key_Space);
      else
        QTest::mouseRelease(test_button, Qt::LeftButton, {},
                            clicked ? QPoint(5, 5) : QPoint(-20, test_button->height() / 2));
    }
    if (clicked) QTRY_VERIFY(seen.answered);
    QVERIFY(output_released(out));
    const QByteArray played = read_file(out);
    QCOMPARE(open_alert_dialogs(), 0);
    QVERIFY(!test_button->isDown());
    QCOMPARE(fake_beep::count(), 0);
    const int loud = loud_samples(played);
    if (clicked)
      QVERIFY2(loud > 45'000 && loud < 51'000 * 3 / 2,
               qPrintable(QStringLiteral("%1 loud samples").arg(loud)));
    else
      QCOMPARE(loud, 0);
    // Released soon after the clip, or after the press's wait for one.
    QVERIFY2(seconds_open(played) < 4, qPrintable(QStringLiteral("open %1 s").arg(seconds_open(played))));
  }

  void alertThatCannotPlayBeepsAndStillAsks_data() {
    QTest::addColumn<QByteArray>("driver");  // empty: the one the tests run with
    QTest::addColumn<QString>("clip");       // "real": the program's own clip; "missing": no file
    QTest::addColumn<QByteArray>("content");
    // No driver that can open: as on a computer without a sound device or server.
    QTest::newRow("no output") << QByteArray("no-such-driver") << "real" << QByteArray();
    QTest::newRow("missing clip") << QByteArray() << "missing" << QByteArray();
    QTest::newRow("not an MP3") << QByteArray() << "written"
                                << QByteArray("this is not a sound clip, only text");
    QTest::newRow("empty file") << QByteArray() << "written" << QByteArray();
  }
  void alertThatCannotPlayBeepsAndStillAsks() {
    QFETCH(QByteArray, driver);
    QFETCH(QString, clip);
    QFETCH(QByteArray, content);
    const QByteArray tests_driver = qgetenv("SDL_AUDIODRIVER");
    const auto restore = qScopeGuard([&] { qputenv("SDL_AUDIODRIVER", tests_driver); });
    if (!driver.isEmpty()) qputenv("SDL_AUDIODRIVER", driver);
    AppDir dir;
    if (clip == QStringLiteral("real")) dir.with_clip();
    if (clip == QStringLiteral("written")) write_file(dir.path("ready_go.mp3"), content);
    auto app = start_app(dir);
    SeenBox seen;
    answer_next_box(QMessageBox::Yes, &seen);
    app->test_reminder();
    QTRY_VERIFY(seen.answered);
    // The beep comes from the output's thread, once opening the output or loading the clip failed.
    QTRY_COMPARE(fake_beep::count(), 1);
    QTest::qWait(200);
    QCOMPARE(fake_beep::count(), 1);
    // And the next alert tries again: here it beeps again.
    app->play_reminder_sound();
    QTRY_COMPARE(fake_beep::count(), 2);
  }

  void trayMenuAtStartNoIconWithoutNotificationArea() {
    // No session bus and no X11 here: the desktop offers no notification area.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    AppDir dir;
    auto app = start_app(dir);
    QCOMPARE(app->view().tray_icon, nullptr);
    auto* menu = app->view().window->findChild<QMenu*>();
    QVERIFY(menu != nullptr);
    QStringList items;
    for (QAction* a : menu->actions()) items << a->text();
    QCOMPARE(items, (QStringList{QStringLiteral("显示"), QStringLiteral("退出")}));

    // Closing then minimises, and no icon is made: one made now would be bound for good to no area.
    app->view().window->close();
    QVERIFY(app->view().window->isVisible());
    QVERIFY(app->view().window->isMinimized());
    QCOMPARE(app->view().tray_icon, nullptr);
    // 显示 brings it back.
    menu->actions().constFirst()->trigger();
    QTRY_VERIFY(!app->view().window->isMinimized());
  }
};

QTEST_MAIN(ReminderAppTest)
#include "reminder_app_test.moc"
