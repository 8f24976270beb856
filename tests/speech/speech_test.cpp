#include "src/main/speech/speech.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "test_env.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Args = std::vector<std::string>;

// The count is in units, not bytes: 400 times the two-byte Persian letter gives 800 bytes.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

const std::string kPersianLetter = "\xd8\xb3";  // U+0633
const std::string kEmoji = "\xf0\x9f\x98\x80";  // U+1F600

TEST(SpeechRateArg, MapsRatesInFloatArithmetic) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::pair<float, int>> table = {
      {1.0f, 0},     {1.5f, 50},    {0.5f, -50},   {0.1f, -90},        {0.0f, -90},   {-3.0f, -90},
      {2.0f, 100},   {3.0f, 100},   {1.005f, 0},   {0.995f, 0},        {1.125f, 13},  {0.875f, -13},
      {1.015f, 1},   {1.255f, 26},  {inf, 100},    {-inf, -90},        {1e-30f, -90}, {1.994f, 99},
      {1.996f, 100}, {0.104f, -90}, {0.105f, -90}, {std::nanf(""), 0},
  };
  for (const auto& [rate, arg] : table) {
    EXPECT_EQ(korvo::speech_rate_arg(rate), arg) << "rate " << rate;
  }
}

// The limit is 400 code points, whatever their size in bytes: 400 Persian letters take 800 bytes
// and stay whole. With 399 letters and an emoji, the emoji is the 400th and is kept with all four
// of its bytes. The last row leaves only spaces, which matters to the blank check made when
// speaking.
TEST(CutSpeechText, CutsByUnicodeScalarValues) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"", ""},
      {"hello", "hello"},
      {repeat("a", 400), repeat("a", 400)},
      {repeat("a", 1000), repeat("a", 400)},
      {repeat(kPersianLetter, 400), repeat(kPersianLetter, 400)},
      {repeat(kPersianLetter, 401), repeat(kPersianLetter, 400)},
      {repeat(kEmoji, 500), repeat(kEmoji, 400)},
      {repeat("a", 399) + kEmoji + "b", repeat("a", 399) + kEmoji},
      {repeat(" ", 400) + "late", repeat(" ", 400)},
  };
  for (const auto& [text, cut] : table) {
    EXPECT_EQ(korvo::cut_speech_text(text), cut) << text.size() << " bytes";
  }
}

// A malformed byte or a NUL counts as content, so such text is not blank. The NUL row passes its
// length, since a plain literal would end at the NUL and become a single space.
TEST(BlankSpeechText, UnicodeWhiteSpaceOnly) {
  const std::vector<std::pair<std::string, bool>> table = {
      {"", true},
      {" ", true},
      {" \n\t\r\v\f ", true},
      {"\xc2\xa0\xe3\x80\x80\xe2\x80\xa8\xe2\x80\x83\xc2\x85", true},  // NBSP, U+3000, U+2028...
      {" a ", false},
      {"\xe2\x80\x8b", false},  // zero width space is not white space
      {"\xd8\xb3", false},
      {" \xff ", false},  // malformed UTF-8
      {std::string(" \0 ", 3), false},
  };
  for (const auto& [text, blank] : table) {
    EXPECT_EQ(korvo::is_blank_speech_text(text), blank) << text;
  }
}

// Whichever of "-" and "_" comes first ends the result, so "zh_Hant-TW" gives "zh" and
// "sr-Latn_RS" gives "sr". A leading separator gives an empty string.
TEST(SpeechLangArg, PartBeforeFirstSeparator) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"fa-IR", "fa"}, {"en_US", "en"},      {"de", "de"},         {"", ""},
      {"-x", ""},      {"zh_Hant-TW", "zh"}, {"sr-Latn_RS", "sr"},
  };
  for (const auto& [lang, arg] : table) EXPECT_EQ(korvo::speech_lang_arg(lang), arg) << lang;
}

// A missing language leaves out -l altogether, while an empty one still passes -l with an empty
// argument. The "--" has to come right before the text, or a text such as "-C" would be read as
// the cancel option.
TEST(SpeechArgv, OptionsThenEndOfOptionsThenText) {
  struct Case {
    std::string text;
    std::optional<std::string> lang;
    float rate;
    Args argv;
  };
  const std::vector<Case> table = {
      {"hello", std::nullopt, 1.0f, {"spd-say", "-r", "0", "--", "hello"}},
      {" word ", "", 0.0f, {"spd-say", "-r", "-90", "-l", "", "--", " word "}},
      {"-C", "fa-IR", 3.0f, {"spd-say", "-r", "100", "-l", "fa", "--", "-C"}},
      {"--help", "de", 1.125f, {"spd-say", "-r", "13", "-l", "de", "--", "--help"}},
  };
  for (const Case& c : table) EXPECT_EQ(korvo::speech_argv(c.text, c.lang, c.rate), c.argv);
}

// Names what a descriptor points to, for comparison with the stream names in the log. A failed
// lookup gives an empty string instead of throwing.
std::string stream_link(int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// Whether this process has a child, running or a zombie; reaps none.
bool has_child() {
  // With WNOHANG, waitid returns 0 if there is a child even when none has ended, and -1 when there
  // is none at all. WNOWAIT leaves a zombie in place for the code under test to reap.
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Ends the whole test binary when a test is still running after `limit`: a
// wait that never ends fails instead of hanging the run.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          // The predicate guards against spurious wakeups and also covers a release that came
          // before the wait began. A false result means the limit passed with the flag still
          // unset.
          if (!done_.wait_for(lock, limit, [this] { return released_; })) {
            std::fprintf(stderr, "FAILED: the test was still running after %lld s\n",
                         static_cast<long long>(limit.count()));
            // Leaves at once without running destructors or exit handlers, since the main thread
            // may be stuck and could not be unwound.
            std::_Exit(1);
          }
        }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      // The flag is set under the mutex so that the change cannot fall between the thread's check
      // and its wait, where the notification would be lost. The lock is released before notifying,
      // and the join must come before the members are destroyed.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    done_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool released_ = false;
  // Declared last on purpose of order: members are initialised in declaration order, and the
  // thread uses the mutex, the condition and the flag as soon as it starts.
  std::thread thread_;
};

// A private PATH holding the recording stand-in for spd-say and the real
// `which`, and the log file the stand-in appends to.
class SpeechProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvo-speech-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "bin");
    fs::create_directory(root_ / "which-only");
    fs::create_directory(root_ / "empty");
    fs::create_symlink(KORVO_SPD_SAY_STANDIN, root_ / "bin" / "spd-say");
    fs::create_symlink("/usr/bin/which", root_ / "which-only" / "which");
    ::setenv("KORVO_SPD_LOG", log_path().c_str(), 1);
    use_path(with_backend());
  }

  void TearDown() override {
    // A cancelling run left going would carry over into the next test.
    run_main_loop_until([] { return !has_child(); }, std::chrono::seconds(30));
    // A child left here would also upset later tests that expect to have no children at all.
    EXPECT_FALSE(has_child());
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Runs the main loop, as the shell's would, until `done` or `limit`.
  static bool run_main_loop_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds without
    // turning the loop.
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Handles all the events that are ready without blocking. The short sleep afterwards keeps
      // the polling from using a whole processor.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  fs::path log_path() const { return root_ / "spd-say.log"; }
  std::string with_backend() const { return (root_ / "bin").string() + ":" + without_backend(); }
  std::string without_backend() const { return (root_ / "which-only").string(); }
  std::string without_which() const { return (root_ / "empty").string(); }
  static void use_path(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

  // Reads the whole log afresh at each call. If no process has written yet the file does not
  // exist, and the result is empty.
  std::vector<json> log_lines() const {
    std::vector<json> lines;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  // The speaking process is not waited for: poll until its line is there,
  // running the main loop meanwhile.
  std::vector<json> wait_for_lines(std::size_t count) const {
    // Reaching the time limit is not reported here, and more lines than asked for may come back,
    // so callers check the size before indexing.
    run_main_loop_until([&] { return log_lines().size() >= count; }, std::chrono::seconds(10));
    return log_lines();
  }

  // Lets a wrongly started process show up in the log.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

  korvo::testenv::EnvGuard env_{{"PATH", "KORVO_SPD_LOG", "KORVO_SPD_HANG"}};
  fs::path root_;
  // Far above the longest test (a cancel killed after 10 s).
  Watchdog watchdog_{std::chrono::seconds(90)};
};

// The cancelling run inherits this process's three streams. The speaker inherits only standard
// input, with its output and errors going to /dev/null.
TEST_F(SpeechProcess, SpeakCancelsThenStartsTheSpeakerWithQuietStreams) {
  EXPECT_EQ(korvo::tts_speak("hello", std::nullopt, 1.0f), std::nullopt);
  const std::vector<json> lines = wait_for_lines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["argv"], json({"-C"}));
  EXPECT_EQ(lines[0]["stdout"], stream_link(1));
  EXPECT_EQ(lines[0]["stderr"], stream_link(2));
  EXPECT_EQ(lines[0]["stdin"], stream_link(0));
  EXPECT_EQ(lines[1]["argv"], json({"-r", "0", "--", "hello"}));
  EXPECT_EQ(lines[1]["stdout"], "/dev/null");
  EXPECT_EQ(lines[1]["stderr"], "/dev/null");
  EXPECT_EQ(lines[1]["stdin"], stream_link(0));
}

TEST_F(SpeechProcess, SpeakPassesEachArgumentSeparately) {
  struct Case {
    std::string text;
    std::optional<std::string> lang;
    float rate;
    Args argv;
  };
  const std::string persian = repeat(kPersianLetter, 400);
  // The arguments are compared as the started process received them. The row with "; rm -rf ~"
  // must arrive as one argument, which shows that no shell splits or runs it. The text keeps its
  // outer spaces and is cut to 400 code points, so the "x" after 400 Persian letters is gone.
  const std::vector<Case> table = {
      {repeat("a", 1000), std::nullopt, 1.0f, {"-r", "0", "--", repeat("a", 400)}},
      {persian, std::nullopt, 1.0f, {"-r", "0", "--", persian}},
      {persian + "x", std::nullopt, 1.0f, {"-r", "0", "--", persian}},
      {"  word  ", std::nullopt, 1.0f, {"-r", "0", "--", "  word  "}},
      {"-C", std::nullopt, 1.0f, {"-r", "0", "--", "-C"}},
      {"--version; rm -rf ~", std::nullopt, 1.0f, {"-r", "0", "--", "--version; rm -rf ~"}},
      {"x", std::nullopt, 0.0f, {"-r", "-90", "--", "x"}},
      {"x", std::nullopt, 3.0f, {"-r", "100", "--", "x"}},
      {"x", std::nullopt, 1.005f, {"-r", "0", "--", "x"}},
      {"x", std::nullopt, 1.125f, {"-r", "13", "--", "x"}},
      {"x", std::nullopt, 0.875f, {"-r", "-13", "--", "x"}},
      {"x", "", 1.0f, {"-r", "0", "-l", "", "--", "x"}},
      {"x", "de", 1.0f, {"-r", "0", "-l", "de", "--", "x"}},
      {"x", "fa-IR", 1.0f, {"-r", "0", "-l", "fa", "--", "x"}},
  };
  // The log grows across the rows, and each call adds a cancel line and a speaker line. Waiting
  // for both before the next call keeps the pairs in order, so row n, counted from 0, starts at
  // index 2n.
  std::size_t seen = 0;
  for (const Case& c : table) {
    EXPECT_EQ(korvo::tts_speak(c.text, c.lang, c.rate), std::nullopt);
    const std::vector<json> lines = wait_for_lines(seen + 2);
    ASSERT_EQ(lines.size(), seen + 2);
    EXPECT_EQ(lines[seen]["argv"], json({"-C"}));
    EXPECT_EQ(lines[seen + 1]["argv"], json(c.argv)) << c.text.substr(0, 20);
    seen += 2;
  }
}

TEST_F(SpeechProcess, BlankTextStartsNothingNotEvenTheCancel) {
  for (const std::string text : {"", "   ", " \n\r\n\t ", "\xe3\x80\x80\xc2\xa0"}) {
    EXPECT_EQ(korvo::tts_speak(text, "fa-IR", 1.0f), std::nullopt);
  }
  // The text is cut before it is checked for blanks: the first 400 characters are all spaces, so
  // "late" is lost and nothing starts.
  EXPECT_EQ(korvo::tts_speak(repeat(" ", 400) + "late", std::nullopt, 1.0f), std::nullopt);
  // Polling cannot prove that nothing happens, so the test allows a wrongly started process some
  // time to write its line.
  settle();
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(SpeechProcess, TheSpeakerNeverBecomesOurZombie) {
  EXPECT_EQ(korvo::tts_speak("hello", std::nullopt, 1.0f), std::nullopt);
  // Neither the intermediate child nor the speaker is left as our child.
  int status = 0;
  // A result of -1 with ECHILD means there is no child at all, whereas 0 would mean one that is
  // still running. The check is made right after the call and again once the speaker has logged
  // its line.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ASSERT_EQ(wait_for_lines(2).size(), 2u);
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(SpeechProcess, StopCancelsWithInheritedStreams) {
  korvo::tts_stop();
  // A quick cancel has finished by the time tts_stop returns, so its line must already be in the
  // log.
  const std::vector<json> lines = log_lines();  // waited for: no polling
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["argv"], json({"-C"}));
  EXPECT_EQ(lines[0]["stdout"], stream_link(1));
  EXPECT_EQ(lines[0]["stderr"], stream_link(2));
}

TEST_F(SpeechProcess, ASlowCancelIsWaitedForThenTheSpeechStarts) {
  // A cancelling run that starts the speech server, longer than the main
  // thread waits.
  ::setenv("KORVO_SPD_HANG", "1.5", 1);
  // The call returns while the cancel is still running, which is why just one line and a live
  // child are expected next.
  EXPECT_EQ(korvo::tts_speak("after the cancel", "de", 1.5f), std::nullopt);
  ASSERT_EQ(log_lines().size(), 1u);  // the speaker waits for the cancel
  EXPECT_TRUE(has_child());
  // Waiting here also turns the main loop, which notices the end of the cancel and starts the
  // waiting speech.
  const std::vector<json> lines = wait_for_lines(3);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0]["argv"], json({"-C"}));
  EXPECT_EQ(lines[1], json({{"argv", {"-C"}}, {"ended", true}}));
  EXPECT_EQ(lines[2]["argv"], json({"-r", "50", "-l", "de", "--", "after the cancel"}));
  EXPECT_EQ(lines[2]["stdout"], "/dev/null");
}

TEST_F(SpeechProcess, NewerCallsReplaceTheSpeechThatWaitsForTheOneCancel) {
  // Long enough for all the calls below to come while it goes on.
  ::setenv("KORVO_SPD_HANG", "3", 1);
  EXPECT_EQ(korvo::tts_speak("first", std::nullopt, 1.0f), std::nullopt);
  EXPECT_EQ(korvo::tts_speak("second", std::nullopt, 1.0f), std::nullopt);
  // Drops the speech that was waiting, so from here until "third" there is nothing to say.
  korvo::tts_stop();
  EXPECT_EQ(korvo::tts_speak(std::string("nul\0", 4), std::nullopt, 1.0f),
            "speech text or language contains a NUL character");
  EXPECT_EQ(korvo::tts_speak("third", std::nullopt, 1.0f), std::nullopt);
  EXPECT_EQ(korvo::tts_speak("  ", std::nullopt, 1.0f), std::nullopt);  // blank: changes nothing
  // No second cancelling run was started beside the one still going.
  ASSERT_EQ(log_lines().size(), 1u);
  // The loop has to run until the cancel and anything started after it are gone. Only then can the
  // log show which of the waiting texts was spoken.
  run_main_loop_until([] { return !has_child(); }, std::chrono::seconds(30));
  const std::vector<json> lines = wait_for_lines(3);
  settle();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], json({{"argv", {"-C"}}, {"ended", true}}));
  std::vector<json> spoken;
  // The log is read again after the settling time, so a late "first" or "second" would be
  // included. Cancel and "ended" lines are left out, and the one remaining speech must be "third".
  for (const json& line : log_lines()) {
    if (line["argv"] != json({"-C"}) && !line.contains("ended")) spoken.push_back(line["argv"]);
  }
  EXPECT_EQ(spoken, std::vector<json>({json({"-r", "0", "--", "third"})}));
}

TEST_F(SpeechProcess, ACancelThatHangsIsKilledAndItsSpeechDropped) {
  ::setenv("KORVO_SPD_HANG", "600", 1);
  EXPECT_EQ(korvo::tts_speak("never", std::nullopt, 1.0f), std::nullopt);
  // The main loop kills it after its limit and reaps it; the watchdog fails
  // the test if that never happens.
  EXPECT_TRUE(run_main_loop_until([] { return !has_child(); }, std::chrono::seconds(30)));
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  settle();
  const std::vector<json> lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["argv"], json({"-C"}));
}

TEST_F(SpeechProcess, WithoutTheBackendSpeakFailsAndStopDoesNothing) {
  // The second path lacks `which` itself, so a lookup that cannot even run has to count as no
  // backend.
  for (const std::string& path : {without_backend(), without_which()}) {
    use_path(path);
    EXPECT_EQ(korvo::find_speech_backend(), std::nullopt) << path;
    EXPECT_EQ(korvo::tts_speak("hello", "de", 1.0f), "no tts backend") << path;
    // Blank text gives the error as well, so the backend is looked up before the text is checked.
    // With a backend, the same text succeeds silently.
    EXPECT_EQ(korvo::tts_speak("   ", std::nullopt, 1.0f), "no tts backend") << path;
    korvo::tts_stop();
  }
  settle();
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(SpeechProcess, ASpeakerThatCannotStartGivesTheSystemError) {
  // `which` finds an executable file, but its interpreter does not exist.
  const fs::path broken = root_ / "broken";
  fs::create_directory(broken);
  std::ofstream(broken / "spd-say") << "#!/nonexistent/interpreter\n";
  fs::permissions(broken / "spd-say", fs::perms::owner_all);
  use_path(broken.string() + ":" + without_backend());
  // The lookup succeeds here, so the error below comes from starting the program and not from the
  // search. The system reports a missing interpreter as ENOENT, though the script itself exists.
  EXPECT_EQ(korvo::find_speech_backend(), "spd-say");
  EXPECT_EQ(korvo::tts_speak("hello", std::nullopt, 1.0f),
            std::error_code(ENOENT, std::system_category()).message());
}

TEST_F(SpeechProcess, ATextWithANulByteIsRefusedNotCut) {
  // The length of 8 keeps the NUL and the four letters after it. Process arguments are C strings,
  // so passing this on would have spoken just "say".
  const std::string text("say\0this", 8);
  EXPECT_EQ(korvo::tts_speak(text, std::nullopt, 1.0f),
            "speech text or language contains a NUL character");
  EXPECT_EQ(korvo::tts_speak("x", std::string("d\0e", 3), 1.0f),
            "speech text or language contains a NUL character");
  settle();
  // Cancel lines are accepted but not required. What must not appear is a speaker line with the
  // shortened text.
  for (const json& line : log_lines()) EXPECT_EQ(line["argv"], json({"-C"}));
}

// The availability cache lives for the process, so each case runs in a fresh
// process of its own.
using SpeechCacheDeathTest = SpeechProcess;

TEST_F(SpeechCacheDeathTest, TheFirstAnswerHoldsForTheProcess) {
  // In this style GoogleTest runs the test binary again for each EXPECT_EXIT, so each child starts
  // with an empty cache. It also avoids going on from a bare fork while the watchdog thread
  // exists.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs inside the child: it asks once, changes PATH, asks again and prints both answers to
  // standard error, where EXPECT_EXIT matches them. The second answer must repeat the first,
  // whatever PATH now holds.
  const auto answers = [this](const std::string& first, const std::string& then) {
    use_path(first);
    const bool a = korvo::tts_available();
    use_path(then);
    const bool b = korvo::tts_available();
    std::fprintf(stderr, "answers %d %d\n", a, b);
    std::exit(0);
  };
  EXPECT_EXIT(answers(with_backend(), without_backend()), ::testing::ExitedWithCode(0),
              "answers 1 1");
  // A negative answer is kept too: a backend that appears later is not noticed by the same
  // process.
  EXPECT_EXIT(answers(without_backend(), with_backend()), ::testing::ExitedWithCode(0),
              "answers 0 0");
  EXPECT_EXIT(answers(without_which(), with_backend()), ::testing::ExitedWithCode(0),
              "answers 0 0");
}

}  // namespace
