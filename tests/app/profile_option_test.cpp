// A profile file named with --profile: what makes it unusable, and the
// window's word when it cannot be saved.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/profile_option.h"
#include "support/main_window.h"

namespace tallwick {
namespace {

using testing::FakeDialogServices;
using testing::TempDir;
using testing::TestApplication;

TEST(ProfileRefusal, AcceptsAMissingOrReadableFileAndNamesTheCauseOtherwise) {
  TempDir tmp;
  testing::WriteFile(tmp / "da.ini", "[Allg]\n");
  testing::WriteFile(tmp / "notiz.txt", "Einkaufen\nBrot\n");
  ASSERT_EQ(::mkfifo((tmp / "pipe.ini").c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool forSaving;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {tmp / "da.ini", true, std::nullopt},
      {tmp / "neu.ini", true, std::nullopt},
      {tmp / "fehlt/neu.ini", false, std::nullopt},
      {tmp / "fehlt/neu.ini", true,
       "Die Profildatei " + tmp / "fehlt/neu.ini" + " kann nicht gespeichert werden:\n" + tmp / "fehlt" +
           " wurde nicht gefunden."},
      {tmp.path(), false,
       "Die Profildatei " + tmp.path() + " kann nicht gelesen werden:\n" + tmp.path() + " ist ein Verzeichnis."},
      {tmp / "pipe.ini", false,
       "Die Profildatei " + tmp / "pipe.ini" + " kann nicht gelesen werden:\n" + tmp / "pipe.ini" +
           " ist keine gewöhnliche Datei."},
      {tmp / "da.ini/x.ini", false, "Die Profildatei " + tmp / "da.ini/x.ini" + " kann nicht gelesen werden:\n"},
      {tmp / "notiz.txt", true,
       "Die Profildatei " + tmp / "notiz.txt" + " kann nicht gelesen werden:\n" + tmp / "notiz.txt" +
           " ist keine Profildatei"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> refusal = ProfileRefusal(c.path, c.forSaving);
    ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << c.path << ": " << refusal.value_or("");
    if (refusal) {
      EXPECT_TRUE(refusal->starts_with(*c.refusal)) << *refusal;
    }
  }
}

TEST(ProfileRefusal, ARelativeNameIsCheckedInTheCurrentFolder) {
  EXPECT_EQ(ProfileRefusal("gibt-es-nicht.ini", true), std::nullopt);
}

TEST(NamedProfile, AFailedSaveIsReportedOnlyForANamedProfile) {
  for (const bool named : {false, true}) {
    TempDir tmp;
    FakeDialogServices services;
    const std::string path = tmp / "ordner/profil.ini";
    std::filesystem::create_directories(tmp / "ordner");
    MainWindow dialog((TestApplication(), path), services);
    dialog.ReportFailedSaves(named ? MainWindow::FailedSaves::kMessageBox : MainWindow::FailedSaves::kQuiet);
    dialog.SaveSettings();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(services.messages.empty());

    std::filesystem::remove_all(tmp / "ordner");
    dialog.SaveSettings();
    if (named) {
      ASSERT_EQ(services.messages.size(), 1u);
      EXPECT_EQ(services.messages[0].toStdString(),
                "Die Profildatei " + path + " konnte nicht gespeichert werden, sie ist unverändert geblieben.");
    } else {
      EXPECT_TRUE(services.messages.empty());
    }
  }
}

}  // namespace
}  // namespace tallwick
