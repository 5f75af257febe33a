// Shared pieces of the window tests: a main() that runs a Qt Test class
// under norvane::Application, and a fixture base that records what the
// error box would show instead of blocking on it.
#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

#include "engine/words/collator.h"
#include "settings/exclusion_store.h"
#include "ui/application.h"
#include "ui/main.h"

namespace norvane::testing {

// A test directory with a "seiten" folder for pages and the settings path
// inside it, so no test ever writes beside the test binary. Records the
// error box's texts.
class WindowFixture {
 public:
  WindowFixture() : original_directory_(QDir::currentPath()) {
    QDir(temp_.path()).mkdir(QStringLiteral("seiten"));
    Application::instance()->SetErrorBox([this](const QString& text) { errors_ << text; });
  }

  // QTemporaryDir removes its tree by names as text and leaves behind pages
  // whose names are not valid UTF-8, so the tree goes by its bytes first.
  ~WindowFixture() {
    Application::instance()->SetErrorBox({});
    QDir::setCurrent(original_directory_);
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(temp_.path()).toStdString(), ignored);
  }

  QString Pages() const { return temp_.filePath(QStringLiteral("seiten")); }
  QString PagePath(const QString& name) const { return Pages() + QLatin1Char('/') + name; }
  QString SettingsPath() const { return temp_.filePath(QStringLiteral("norvane.ini")); }
  QStringList& errors() { return errors_; }

  void WritePage(const QString& name, const QByteArray& bytes) const { WritePage(QFile::encodeName(name), bytes); }
  QByteArray ReadPage(const QString& name) const { return ReadPage(QFile::encodeName(name)); }

  // Pages named by bytes in any encoding (a QFile's name is text).
  void WritePage(const QByteArray& name, const QByteArray& bytes) const {
    std::ofstream file(PageBytesPath(name), std::ios::binary);
    file.write(bytes.constData(), bytes.size());
    QVERIFY2(file.good(), name.constData());
  }

  QByteArray ReadPage(const QByteArray& name) const {
    std::ifstream file(PageBytesPath(name), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return QByteArray::fromStdString(bytes);
  }

  std::string PageBytesPath(const QByteArray& name) const {
    return (QFile::encodeName(Pages()) + '/' + name).toStdString();
  }

  // The store every window of the tests uses: German collation whatever the
  // machine's locale, settings file in the test directory.
  ExclusionStore Store(const QString& settings_path = QString()) const {
    return ExclusionStore((settings_path.isEmpty() ? SettingsPath() : settings_path).toStdString(),
                          Collator::ForLocale("de_DE"));
  }

  // A shown, active main window started in the pages folder.
  std::unique_ptr<TForm1> OpenForm(const QString& settings_path = QString()) const {
    QDir::setCurrent(Pages());
    auto form = std::make_unique<TForm1>(Store(settings_path));
    form->show();
    form->activateWindow();
    if (!QTest::qWaitForWindowActive(form.get())) qWarning("the main window did not become active");
    return form;
  }

 private:
  QString original_directory_;
  QTemporaryDir temp_;
  QStringList errors_;
};

template <typename Widget>
Widget* Child(QWidget* window, const char* name) {
  auto* widget = window->findChild<Widget*>(QString::fromLatin1(name));
  if (widget == nullptr) qFatal("no child %s", name);
  return widget;
}

}  // namespace norvane::testing

#define NORVANE_UI_TEST_MAIN(TestClass)             \
  int main(int argc, char** argv) {                 \
    norvane::Application application(argc, argv); \
    TestClass test;                                 \
    return QTest::qExec(&test, argc, argv);         \
  }
