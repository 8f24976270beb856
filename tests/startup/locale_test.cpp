/*
 * Checks which window title and which boot language follow from LANGUAGE, LC_ALL, LC_MESSAGES and
 * LANG. For each table row a LocaleScope sets the four variables in the real process environment,
 * the function under test reads them, and the scope puts the old values back. The two functions
 * follow different rules: the title takes LANGUAGE into account and stops at the first locale that
 * is set, while the boot language ignores LANGUAGE and moves on past values it cannot use. The
 * environment is shared by the whole process, so rows must run one after another.
 */
#include "src/main/startup/locale.h"

#include <gtest/gtest.h>

#include <string>

#include "test_env.h"

namespace korvo {
namespace {

using testenv::EnvGuard;
using testenv::EnvValue;
using testenv::put_env;

// U+0633 U+0627 U+062E U+062A U+200C U+0648 U+0633 U+0627 U+0632.
const std::string kPersian = "\u0633\u0627\u062e\u062a\u200c\u0648\u0633\u0627\u0632";
const std::string kEnglish = "Construction";
const EnvValue unset = std::nullopt;

// A variable that a row doesn't name is removed, not inherited, so the locale of the machine
// running the tests has no effect. std::nullopt and "" are different inputs. Designated
// initialisers must keep the order of these fields.
struct LocaleEnv {
  EnvValue language = std::nullopt;
  EnvValue lc_all = std::nullopt;
  EnvValue lc_messages = std::nullopt;
  EnvValue lang = std::nullopt;
};

struct Row {
  const char* what;
  LocaleEnv env;
  std::string expected;
};

// Sets the four variables for one row and puts the previous values back after it.
class LocaleScope {
 public:
  // The guard is built in the initialiser list, before the first put_env. Built later, it would
  // save the row's values and restore those.
  explicit LocaleScope(const LocaleEnv& env)
      : guard_({"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    put_env("LANGUAGE", env.language);
    put_env("LC_ALL", env.lc_all);
    put_env("LC_MESSAGES", env.lc_messages);
    put_env("LANG", env.lang);
  }

 private:
  EnvGuard guard_;
};

TEST(WindowTitle, TitleTexts) {
  // Eight letters of two bytes each and the three-byte U+200C: 16 + 3 = 19.
  EXPECT_EQ(kPersian.size(), 19u);
  EXPECT_EQ(std::string(PERSIAN_TITLE), kPersian);
  EXPECT_EQ(std::string(DEFAULT_TITLE), kEnglish);
}

TEST(WindowTitle, Table) {
  // The first of LC_ALL, LC_MESSAGES and LANG that is valid UTF-8 and not blank after trimming is
  // the locale. If it is missing, or is C, POSIX or C.UTF-8 in exactly that spelling, the title is
  // English whatever LANGUAGE says. Otherwise the first non-blank piece of LANGUAGE wins over the
  // locale: " :en:fa" with LANG=fa_IR skips the blank piece, takes "en" and gives English, though
  // "fa" follows.
  const Row rows[] = {
      {"nothing set", {}, kEnglish},
      {"no locale, LANGUAGE=fa", {.language = "fa"}, kEnglish},
      {"LANG=C.UTF-8, LANGUAGE=fa", {.language = "fa", .lang = "C.UTF-8"}, kEnglish},
      {"LANG=C, LANGUAGE=fa", {.language = "fa", .lang = "C"}, kEnglish},
      {"LANG=POSIX", {.lang = "POSIX"}, kEnglish},
      {"LANG=POSIX, LANGUAGE=fa", {.language = "fa", .lang = "POSIX"}, kEnglish},
      {"LANG=' C ' trims to C, LANGUAGE=fa", {.language = "fa", .lang = " C "}, kEnglish},
      {"LC_ALL=C.UTF-8 before LANG=fa_IR", {.lc_all = "C.UTF-8", .lang = "fa_IR"}, kEnglish},
      {"LANG=c.utf8 is a locale, not Persian", {.lang = "c.utf8"}, kEnglish},
      {"LANG=c.utf8 is a locale, so LANGUAGE=fa counts",
       {.language = "fa", .lang = "c.utf8"},
       kPersian},
      {"LANG=Ca_ES.UTF-8 is a locale, so LANGUAGE=fa counts",
       {.language = "fa", .lang = "Ca_ES.UTF-8"},
       kPersian},
      {"LANG=en_US.UTF-8, LANGUAGE=fa:en", {.language = "fa:en", .lang = "en_US.UTF-8"}, kPersian},
      {"LANG=fa_IR.UTF-8, LANGUAGE=en", {.language = "en", .lang = "fa_IR.UTF-8"}, kEnglish},
      {"LANG=fa_IR.UTF-8, LANGUAGE colons and spaces",
       {.language = " : :  ", .lang = "fa_IR.UTF-8"},
       kPersian},
      {"LANG=fa_IR.UTF-8, LANGUAGE empty", {.language = "", .lang = "fa_IR.UTF-8"}, kPersian},
      {"LANGUAGE first piece empty, then fa", {.language = ": fa :en", .lang = "en_US"}, kPersian},
      {"LANGUAGE first usable piece en", {.language = " :en:fa", .lang = "fa_IR"}, kEnglish},
      {"LANGUAGE trimmed", {.language = "  fa  ", .lang = "en_US"}, kPersian},
      {"LC_ALL spaces only, LANG=fa_IR", {.lc_all = "   ", .lang = "fa_IR"}, kPersian},
      {"LC_ALL empty, LANG=fa_IR", {.lc_all = "", .lang = "fa_IR"}, kPersian},
      {"LC_ALL=en_US before LANG=fa_IR", {.lc_all = "en_US", .lang = "fa_IR"}, kEnglish},
      {"LC_MESSAGES=fa_IR before LANG=en_US", {.lc_messages = "fa_IR", .lang = "en_US"}, kPersian},
      {"LC_MESSAGES=pes_IR", {.lc_messages = "pes_IR"}, kPersian},
      {"LC_ALL with spaces around fa", {.lc_all = " \tfa_IR.UTF-8 "}, kPersian},
      {"LC_ALL not UTF-8 counts as unset", {.lc_all = "fa_IR.\xff", .lang = "en_US"}, kEnglish},
      {"LANG not UTF-8: no locale", {.language = "fa", .lang = "fa_IR\xff"}, kEnglish},
      {"LANGUAGE not UTF-8 counts as unset", {.language = "fa:\xff", .lang = "en_US"}, kEnglish},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Declared inside the loop, so each row's values are undone before the next row starts.
    LocaleScope scope(row.env);
    EXPECT_EQ(window_title_for_locale(), row.expected);
  }
}

TEST(BootLanguage, Table) {
  // The part before "_", "-", "." or "@" is lower-cased and used if it is two bytes long;
  // otherwise the next variable is tried, and "" is the result when none fits. Nothing is trimmed,
  // so " fa" has three bytes and is passed over, as are "C" and "fil". The length is in bytes, not
  // letters: U+0416 alone takes two bytes and is accepted as U+0436.
  const Row rows[] = {
      {"nothing set", {}, ""},
      {"LC_ALL=C.UTF-8 passed over, LANG=fa_IR.UTF-8",
       {.lc_all = "C.UTF-8", .lang = "fa_IR.UTF-8"},
       "fa"},
      {"LC_MESSAGES=pt-BR before LANG=de_DE", {.lc_messages = "pt-BR", .lang = "de_DE"}, "pt"},
      {"LANG=fil_PH", {.lang = "fil_PH"}, ""},
      {"LANG=EN", {.lang = "EN"}, "en"},
      {"LANG=POSIX", {.lang = "POSIX"}, ""},
      {"LANG=C", {.lang = "C"}, ""},
      {"LANG=Ca_ES.UTF-8", {.lang = "Ca_ES.UTF-8"}, "ca"},
      {"LANG=' fa'", {.lang = " fa"}, ""},
      {"LC_ALL=' fa' passed over, LANG=de", {.lc_all = " fa", .lang = "de"}, "de"},
      {"LANG=sr@latin", {.lang = "sr@latin"}, "sr"},
      {"LANG=ja.UTF-8", {.lang = "ja.UTF-8"}, "ja"},
      {"one two-byte letter", {.lang = "\u0416_RU"}, "\u0436"},
      {"first of three wins", {.lc_all = "de_DE", .lc_messages = "fr_FR", .lang = "it_IT"}, "de"},
      {"C, fil, then de", {.lc_all = "C", .lc_messages = "fil", .lang = "de"}, "de"},
      {"LC_ALL empty, LANG=de", {.lc_all = "", .lang = "de"}, "de"},
      {"LC_ALL not UTF-8 counts as unset", {.lc_all = "\xff\xfe_X", .lang = "de_DE"}, "de"},
      {"LANGUAGE is not read", {.language = "fa", .lang = "fil"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LocaleScope scope(row.env);
    EXPECT_EQ(boot_language(), row.expected);
  }
}

TEST(BootLanguage, MayDisagreeWithTitle) {
  // LANGUAGE=fa decides the title only. The boot language comes from LANG, where "en_US.UTF-8"
  // gives "en".
  LocaleScope scope({.language = "fa", .lang = "en_US.UTF-8"});
  EXPECT_EQ(window_title_for_locale(), kPersian);
  EXPECT_EQ(boot_language(), "en");
}

TEST(LocaleScope, RestoresUnsetAndEmpty) {
  // Protects the variables that this test itself changes, while the inner scope is the one being
  // tested.
  EnvGuard outer({"LC_ALL", "LANG"});
  put_env("LC_ALL", unset);
  put_env("LANG", "");
  { LocaleScope scope({.lc_all = "fa_IR", .lang = "de"}); }
  // Unset and empty must come back as different states, since a restore that wrote "" for both
  // would leave LC_ALL set.
  EXPECT_EQ(testenv::read_env("LC_ALL"), unset);
  EXPECT_EQ(testenv::read_env("LANG"), EnvValue(""));
}

}  // namespace
}  // namespace korvo
