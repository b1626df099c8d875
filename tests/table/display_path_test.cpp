// What the desktop dialogs hand back and what they are asked to open: file
// names are bytes, and Qt's text conversion of them is lossy.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "table/dialog_services.h"
#include "table/display_path.h"

namespace tallwick {
namespace {

using testing::TempDir;

QString Shown(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

TEST(DisplayedPathToBytes, RecoversNamesThatAreNotUtf8FromTheDirectory) {
  TempDir dir;
  const std::string inner = dir / "a\xff b";
  const std::string file = inner + "/c\xfe\xfd.txt";
  std::filesystem::create_directories(inner);
  testing::WriteFile(file);
  ASSERT_NE(QFile::encodeName(Shown(file)).toStdString(), file);  // Qt alone loses the bytes

  EXPECT_EQ(DisplayedPathToBytes(Shown(inner)), inner);
  EXPECT_EQ(DisplayedPathToBytes(Shown(file)), file);
  EXPECT_EQ(DisplayedPathToBytes(Shown(inner + "/")), inner + "/");
  // A name that does not exist yet (a new protocol file) below one that does.
  EXPECT_EQ(DisplayedPathToBytes(Shown(inner + "/neu.txt")), inner + "/neu.txt");
  EXPECT_EQ(DisplayedPathToBytes(Shown(dir / "Ärger/ß.txt")), dir / "Ärger/ß.txt");
}

TEST(DisplayedPathToBytes, NeverGuessesBetweenNamesThatLookAlike) {
  TempDir dir;
  std::filesystem::create_directories(dir / "x\xff");
  std::filesystem::create_directories(dir / "x\xfe");
  const std::string result = DisplayedPathToBytes(Shown(dir / "x\xff"));
  EXPECT_NE(result, dir / "x\xff");
  EXPECT_NE(result, dir / "x\xfe");
}

TEST(ShowablePath, StopsAboveThePartThatCannotBeShown) {
  const struct {
    std::string bytes;
    QString shown;
  } cases[] = {
      {"/daten/Ärger", QStringLiteral("/daten/Ärger")},
      {"/daten/a\xff/b", QStringLiteral("/daten")},
      {"/\xff", QStringLiteral("/")},
      {"rel\xff/x", QString()},
      {"", QString()},
  };
  for (const auto& c : cases) EXPECT_EQ(ShowablePath(c.bytes), c.shown) << c.bytes;
}

TEST(FileUrl, IsOneTokenThatDecodesToTheExactBytes) {
  const std::string paths[] = {
      "/tmp/protokoll.txt",  "/tmp/mit blank.txt",     "/tmp/\"quoted\" 'single'.txt", "/tmp/-rf",
      "/tmp/a; touch pwned", "/tmp/$(id)`id`|&<>.txt", "/tmp/100%25 #frag?q=1",        "/tmp/\xff\xfe ä.txt",
      "/tmp/tab\tnew\nline",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const QUrl url = FileUrl(path);
    ASSERT_TRUE(url.isValid());
    EXPECT_TRUE(url.isLocalFile());
    const QByteArray encoded = url.toEncoded();
    EXPECT_TRUE(encoded.startsWith("file:///"));
    // The desktop launcher splits "launcher URL" into arguments.
    EXPECT_EQ(QProcess::splitCommand(QStringLiteral("xdg-open ") + QString::fromLatin1(encoded)).size(), 2);
    EXPECT_EQ(QByteArray::fromPercentEncoding(encoded.mid(7)).toStdString(), path);
  }
}

}  // namespace
}  // namespace tallwick
