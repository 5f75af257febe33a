// What the lists take from a directory: the file names the mask lets
// through and the order of the entries, each checked against Qt's own
// reading of a wildcard and its own comparison without regard to case.
#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "ui/appearance.h"
#include "ui/file_controls.h"
#include "ui_test.h"

namespace norvane::testing {
namespace {

// The order the lists promise: by the shown names as QString::compare
// orders them ignoring case, equal ones by their bytes.
bool ListedBefore(const QByteArray& a, const QByteArray& b) {
  const int order = ShownText(a.toStdString()).compare(ShownText(b.toStdString()), Qt::CaseInsensitive);
  return order != 0 ? order < 0 : a < b;
}

QList<QByteArray> Names(const QVector<DirectoryEntry>& entries) {
  QList<QByteArray> names;
  for (const DirectoryEntry& entry : entries) names << entry.name;
  return names;
}

// A directory made of pages and folders named by bytes. QTemporaryDir
// removes by names as text, so the tree goes by its bytes first.
class Folder {
 public:
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path().toStdString(), ignored);
  }

  void AddPage(const QByteArray& name) const {
    std::ofstream(Path(name), std::ios::binary) << "<html></html>";
  }
  void AddFolder(const QByteArray& name) const { QVERIFY(::mkdir(Path(name).c_str(), 0755) == 0); }
  QByteArray path() const { return QFile::encodeName(temp_.path()); }

 private:
  std::string Path(const QByteArray& name) const { return (path() + '/' + name).toStdString(); }
  QTemporaryDir temp_;
};

QString Hex(char32_t code) { return QString::number(static_cast<uint>(code), 16); }

}  // namespace

class FileListingTest : public QObject {
  Q_OBJECT

 private slots:
  // Each pattern matches exactly the names its wildcard expression (what
  // QDir::match makes of it) does: every character of the basic plane and
  // some beyond, at each place of the pattern's text.
  void patternMatchesAsItsWildcard_data() {
    QTest::addColumn<QString>("pattern");
    for (const char* pattern : {"*.htm", "*html", "*.abcdefghijlmnopqrtuvwxyz0123456789", "*.ABCDEFGHIJLMNOPQRTUVWXYZ",
                                "*.k", "*S", "*.ht?", "*.[hx]tm", "*", "seite*"}) {
      QTest::newRow(pattern) << QString::fromLatin1(pattern);
    }
  }

  void patternMatchesAsItsWildcard() {
    QFETCH(QString, pattern);
    const NameFilter filter({pattern});
    const QRegularExpression wildcard = QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive);
    const QString text = QString(pattern).replace(QLatin1Char('*'), QStringLiteral("seite"));
    std::vector<char32_t> codes;
    for (char32_t code = 1; code < 0x10000; ++code) {
      if (code != '/' && !QChar::isSurrogate(code)) codes.push_back(code);
    }
    for (char32_t code : {0x10400, 0x10428, 0x1E900, 0x1F600, 0x10FFFF}) codes.push_back(code);
    for (const char32_t code : codes) {
      const QString character = QString::fromUcs4(&code, 1);
      for (qsizetype place = 0; place <= text.size(); ++place) {
        const QString name = text.left(place) + character + text.mid(place + 1);
        if (filter.Matches(name) != wildcard.match(name).hasMatch()) {
          QFAIL(qPrintable(QStringLiteral("U+%1 at %2: ").arg(Hex(code)).arg(place) + name));
        }
      }
    }
  }

  // A mask's patterns: a name matches when any of them does, as QDir::match
  // has it.
  void maskMatchesAsQDirMatch() {
    const QStringList patterns = MaskPatterns(QStringLiteral("*.htm; *html ;; [ab]*.TXT"));
    QCOMPARE(patterns, (QStringList{QStringLiteral("*.htm"), QStringLiteral("*html"), QStringLiteral("[ab]*.TXT")}));
    const NameFilter filter(patterns);
    for (const char* name : {"a.htm", "A.HTML", "b.xhtml", "html", ".htm", "c.htm.bak", "d.txt", "a.txt", "B.Txt",
                             "e.htmx", "f.ht", "g.h\xC3\xBCm"}) {
      const QString shown = QString::fromUtf8(name);
      QVERIFY2(filter.Matches(shown) == QDir::match(patterns, shown), name);
    }
  }

  void entriesAreOrderedByFoldedNamesThenBytes() {
    // In the order the lists show them.
    const QList<QByteArray> pages = {
        "_.htm",                  // '_' before every letter, capitals too
        "a.htm",
        "abcdefghijklmno.htm",    // names alike in their first 16 bytes
        "abcdefghijklmnop.htm",
        "ABCDEFGHIJKLMNOPQ.htm",
        "B.htm",
        "K.htm",                  // equal without case: by the bytes
        "k.htm",
        "\xE2\x84\xAA.htm",       // KELVIN SIGN, a k without case
        "s.htm",
        "\xC5\xBF.htm",           // LONG S, an s without case
        "Z.htm",
        "\xC3\x84.htm",           // Ä
        "\xC3\xA4.htm",           // ä
        "\xE4.htm",               // ä in Latin-1
        "\xF0\x9F\x98\x80.htm",   // beyond the basic plane: by its first UTF-16 unit
        "\xEE\x80\x80.htm",       // U+E000
        "\xEF\xBF\xBD.htm",       // U+FFFD
    };
    Folder folder;
    for (auto page = pages.rbegin(); page != pages.rend(); ++page) folder.AddPage(*page);
    for (const char* name : {"Unter", "alt", "\xC3\x84rger"}) folder.AddFolder(name);
    const DirectoryListing listing = ListDirectory(folder.path(), {QStringLiteral("*.htm")});
    QCOMPARE(Names(listing.files), pages);
    QCOMPARE(Names(listing.subdirectories), (QList<QByteArray>{"alt", "Unter", "\xC3\x84rger"}));
  }

  // Many names of letters from every corner the comparison has (cases,
  // foldings, several UTF-8 lengths, beyond the basic plane, bytes that are
  // no UTF-8), as Qt orders them.
  void entriesAreOrderedAsQtComparesWithoutCase() {
    const std::vector<std::string> letters = {
        "a", "A", "k", "K", "s", "S", "z", "Z", "0", "9", "-", " ", "_", "~", "\x7F", "\xC3\x84", "\xC3\xA4",
        "\xC3\x9F", "\xE1\xBA\x9E", "\xE2\x84\xAA", "\xC5\xBF", "\xCE\xA3", "\xCF\x83", "\xCF\x82", "\xC4\xB0",
        "\xC4\xB1", "\xF0\x9F\x98\x80", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "\xEF\xBF\xBD", "\xEE\x80\x80",
        "\xE4\xB8\x80", "\xEF\xBC\xA1", "\xEF\xBD\x81", "\xE4", "\xC4", "\x80", "\xFF"};
    std::mt19937 random(24);
    const auto names = [&](std::size_t count, const std::string& ending) {
      std::set<QByteArray> names;
      while (names.size() < count) {
        std::string name;
        for (std::size_t length = 1 + random() % 6; length > 0; --length) name += letters[random() % letters.size()];
        names.insert(QByteArray::fromStdString(name + ending));
      }
      return names;
    };
    const std::set<QByteArray> pages = names(400, ".htm");
    const std::set<QByteArray> folders = names(50, "");
    Folder folder;
    for (const QByteArray& page : pages) folder.AddPage(page);
    for (const QByteArray& name : folders) folder.AddFolder(name);
    const DirectoryListing listing = ListDirectory(folder.path(), {QStringLiteral("*.htm")});

    for (auto [entries, made] : {std::pair{&listing.files, &pages}, std::pair{&listing.subdirectories, &folders}}) {
      QList<QByteArray> expected(made->begin(), made->end());
      std::sort(expected.begin(), expected.end(), ListedBefore);
      QCOMPARE(Names(*entries), expected);
    }
  }
};

}  // namespace norvane::testing

NORVANE_UI_TEST_MAIN(norvane::testing::FileListingTest)
#include "file_listing_test.moc"
