// The toolkit's own floor: an empty 300 x 200 window, no audio, nothing else.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("bare"));
  window.setFixedSize(300, 200);
  window.show();
  return QApplication::exec();
}
