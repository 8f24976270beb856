// Argument decoders and the single answer of a call.
#include "shell/invoke.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using shell::InvokeAnswer;
using shell::InvokeCall;
using shell::Json;
using shell::Responder;

// The arguments must be valid JSON, or parse() throws before the decoder under test runs. The call
// has no window until a test sets one, and its responder discards the answer, including the error
// sent when the call is dropped unanswered.
InvokeCall call_with(std::string command, std::string_view args_json) {
  return InvokeCall{std::move(command),
                    Json::parse(args_json),
                    std::nullopt,
                    shell::AppHandle(nullptr),
                    {},
                    Responder([](const InvokeAnswer&) {})};
}

// The error text, or "" when the decoder succeeded.
template <class R>
std::string error_of(const R& r) {
  return r ? std::string() : r.error().message;
}

// The backticks are part of the search, so a short key such as "k" is not found by chance inside
// another word of the message.
void expect_names(const std::string& text, std::string_view command, std::string_view key) {
  EXPECT_NE(text.find("`" + std::string(command) + "`"), std::string::npos) << text;
  EXPECT_NE(text.find("`" + std::string(key) + "`"), std::string::npos) << text;
}

TEST(Decoders, Text) {
  EXPECT_EQ(*shell::arg_text(call_with("c", R"({"k":"v"})"), "k"), "v");
  // An empty string is a value and not a missing argument.
  EXPECT_EQ(*shell::arg_text(call_with("c", R"({"k":""})"), "k"), "");
  for (std::string_view args : {R"({})", R"({"k":null})", R"({"k":5})", R"({"k":true})",
                                R"({"k":["v"]})", R"({"k":{}})", R"({"K":"v"})"}) {
    auto r = shell::arg_text(call_with("korvo_open_app_window", args), "k");
    // Has to be an ASSERT, as the error is read straight after and exists only on failure.
    ASSERT_FALSE(r) << args;
    expect_names(r.error().message, "korvo_open_app_window", "k");
  }
}

TEST(Decoders, OptionalText) {
  EXPECT_EQ(*shell::arg_optional_text(call_with("c", R"({"k":"fa-IR"})"), "k"), "fa-IR");
  // The result itself succeeds and holds an empty optional. An absent key and a null give the
  // same, while a value of the wrong type is an error and not "nothing".
  EXPECT_EQ(*shell::arg_optional_text(call_with("c", R"({})"), "k"), std::nullopt);
  EXPECT_EQ(*shell::arg_optional_text(call_with("c", R"({"k":null})"), "k"), std::nullopt);
  for (std::string_view args : {R"({"k":1})", R"({"k":false})", R"({"k":[]})"}) {
    auto r = shell::arg_optional_text(call_with("tts_speak", args), "k");
    ASSERT_FALSE(r) << args;
    expect_names(r.error().message, "tts_speak", "k");
  }
}

TEST(Decoders, OptionalNumber) {
  struct Case {
    std::string_view args;
    std::optional<double> value;
  };
  // The last case is 2^64 - 1, which a double cannot hold; the decoded number and the literal both
  // round to 2^64 and so compare equal. 1e3 is accepted here, unlike in the count decoder.
  for (const Case& c :
       std::vector<Case>{{R"({})", std::nullopt},
                         {R"({"width":null})", std::nullopt},
                         {R"({"width":1000.5})", 1000.5},
                         {R"({"width":-3})", -3.0},
                         {R"({"width":0})", 0.0},
                         {R"({"width":1e3})", 1000.0},
                         {R"({"width":18446744073709551615})", 18446744073709551615.0}}) {
    auto r = shell::arg_optional_number(call_with("korvo_window_ctl", c.args), "width");
    ASSERT_TRUE(r) << c.args << ": " << error_of(r);
    EXPECT_EQ(*r, c.value) << c.args;
  }
  // A number in quotes is not converted, and true does not count as 1.
  for (std::string_view args :
       {R"({"width":"x"})", R"({"width":"100"})", R"({"width":true})", R"({"width":[1]})"}) {
    auto r = shell::arg_optional_number(call_with("korvo_window_ctl", args), "width");
    ASSERT_FALSE(r) << args;
    expect_names(r.error().message, "korvo_window_ctl", "width");
  }
}

TEST(Decoders, OptionalCount) {
  struct Case {
    std::string_view args;
    std::optional<uint64_t> value;
  };
  // Zero is a count of its own, distinct from no count, and 2^64 - 1 is the largest that fits.
  for (const Case& c : std::vector<Case>{
           {R"({})", std::nullopt},
           {R"({"total":null})", std::nullopt},
           {R"({"total":0})", 0},
           {R"({"total":5})", 5},
           {R"({"total":18446744073709551615})", std::numeric_limits<uint64_t>::max()}}) {
    auto r = shell::arg_optional_count(call_with("korvo_update_begin", c.args), "total");
    ASSERT_TRUE(r) << c.args << ": " << error_of(r);
    EXPECT_EQ(*r, c.value) << c.args;
  }
  // Negative, fractional, written with an exponent (a float to the JSON
  // reader), past 2^64 - 1 (also a float), or not a number at all.
  for (std::string_view args :
       {R"({"total":-1})", R"({"total":1.5})", R"({"total":1e3})", R"({"total":5.0})",
        R"({"total":18446744073709551616})", R"({"total":"5"})", R"({"total":true})",
        R"({"total":-9223372036854775808})"}) {
    // Refusal has to come before any conversion to unsigned, where -1 would turn into 2^64 - 1.
    // 5.0 is refused although it is whole, because the kind of number decides and not its value.
    auto r = shell::arg_optional_count(call_with("korvo_update_begin", args), "total");
    ASSERT_FALSE(r) << args << " gave " << r->value_or(0);
    expect_names(r.error().message, "korvo_update_begin", "total");
  }
}

TEST(Decoders, SpeechRateIsA32BitFloat) {
  // A missing or null rate means normal speed, 1.0, so this decoder has no "nothing" result.
  EXPECT_EQ(*shell::arg_speech_rate(call_with("tts_speak", R"({})"), "rate"), 1.0F);
  EXPECT_EQ(*shell::arg_speech_rate(call_with("tts_speak", R"({"rate":null})"), "rate"), 1.0F);
  EXPECT_EQ(*shell::arg_speech_rate(call_with("tts_speak", R"({"rate":2})"), "rate"), 2.0F);
  // 1.1 is read through float: not the double nearest to 1.1.
  float rate = *shell::arg_speech_rate(call_with("tts_speak", R"({"rate":1.1})"), "rate");
  EXPECT_EQ(rate, 1.1F);
  // Widened back to double, the float is about 1.10000002, which shows that the digits beyond
  // float precision are gone.
  EXPECT_NE(static_cast<double>(rate), 1.1);
  // Floats near 0.3 lie about 3e-8 apart, so the tiny excess in this text rounds away.
  EXPECT_EQ(
      *shell::arg_speech_rate(call_with("tts_speak", R"({"rate":0.30000000000000004})"), "rate"),
      0.3F);
  for (std::string_view args :
       {R"({"rate":"x"})", R"({"rate":"1"})", R"({"rate":false})", R"({"rate":{}})"}) {
    auto r = shell::arg_speech_rate(call_with("tts_speak", args), "rate");
    ASSERT_FALSE(r) << args;
    expect_names(r.error().message, "tts_speak", "rate");
  }
}

TEST(Decoders, KeysAreMatchedExactly) {
  // Both keys hold text, which would be an error if either were taken for "rate"; the default
  // shows that neither was read.
  auto call = call_with("tts_speak", R"({"Rate":"x","rate ":"y"})");
  EXPECT_EQ(*shell::arg_speech_rate(call, "rate"), 1.0F);
}

TEST(Decoders, ArgumentsThatAreNotAnObjectGiveNothing) {
  // The array contains the word "text" as an element, not as a key, so the required argument is
  // missing and the optional one is empty.
  auto call = call_with("tts_speak", R"(["text"])");
  EXPECT_FALSE(shell::arg_text(call, "text"));
  EXPECT_EQ(*shell::arg_optional_text(call, "lang"), std::nullopt);
}

TEST(Decoders, WindowComesFromTheCall) {
  // The page's own "window" argument must not count: the decoder fails until the window is set on
  // the call itself.
  auto call = call_with("korvo_app_ready", R"({"window":"main"})");
  auto r = shell::arg_window(call);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("`korvo_app_ready`"), std::string::npos) << r.error().message;
  call.window = shell::Window(nullptr, "main");
  ASSERT_TRUE(shell::arg_window(call));
  EXPECT_EQ(shell::arg_window(call)->label(), "main");
}

// Records every answer given through a responder.
struct Answers {
  std::vector<std::pair<bool, Json>> seen;
  // The callback holds a pointer to this object, so an Answers must stay in place and outlive the
  // responder, whose destructor may still answer. That is why the tests declare it outside the
  // responder's scope. There is no lock on the list.
  Responder::Send sink() {
    return [this](const InvokeAnswer& a) { seen.emplace_back(a.is_ok(), a.value()); };
  }
};

TEST(Responder, AnswersExactlyOnce) {
  Answers answers;
  {
    Responder r(answers.sink());
    r.answer(InvokeAnswer::ok(Json{{"a", 1}}));
    r.answer(InvokeAnswer::err("second"));
    r.answer(InvokeAnswer::ok());
  }
  // Counted after the scope closes, so the destructor is covered as well: three answers and a drop
  // leave one entry, the first.
  ASSERT_EQ(answers.seen.size(), 1U);
  EXPECT_TRUE(answers.seen[0].first);
  EXPECT_EQ(answers.seen[0].second, (Json{{"a", 1}}));
}

TEST(Responder, DroppedUnansweredAnswersAnError) {
  Answers answers;
  { Responder r(answers.sink()); }
  ASSERT_EQ(answers.seen.size(), 1U);
  EXPECT_FALSE(answers.seen[0].first);
  EXPECT_TRUE(answers.seen[0].second.is_string());
  EXPECT_FALSE(answers.seen[0].second.get<std::string>().empty());
}

TEST(Responder, MovingKeepsTheOneAnswer) {
  Answers answers;
  {
    Responder a(answers.sink());
    Responder b(std::move(a));
    Responder c([](const InvokeAnswer&) {});
    // The open call passes from a to b to c. What c held before is answered into its own empty
    // callback, and the emptied a and b must stay silent when they are destroyed.
    c = std::move(b);
    c.answer(InvokeAnswer::ok(true));
  }
  ASSERT_EQ(answers.seen.size(), 1U);
  EXPECT_EQ(answers.seen[0], std::make_pair(true, Json(true)));
}

TEST(Responder, ReplacingAnOpenCallAnswersIt) {
  Answers first;
  Answers second;
  {
    Responder r(first.sink());
    r = Responder(second.sink());
    // Checked before the scope ends: the assignment itself answers the old call with an error, so
    // its caller is not left waiting.
    EXPECT_EQ(first.seen.size(), 1U);
    EXPECT_FALSE(first.seen[0].first);
    r.answer(InvokeAnswer::ok());
  }
  // Still one, so destroying the responder does not answer the replaced call again.
  EXPECT_EQ(first.seen.size(), 1U);
  ASSERT_EQ(second.seen.size(), 1U);
  EXPECT_EQ(second.seen[0], std::make_pair(true, Json()));
}

TEST(Responder, ForwardedCallIsAnsweredOnceByItsTarget) {
  Answers answers;
  auto target = std::make_shared<Responder>(answers.sink());
  { Responder forward = Responder::forward_to(target); }  // dropping the forward does not answer
  EXPECT_TRUE(answers.seen.empty());
  {
    Responder forward = Responder::forward_to(target);
    forward.answer(InvokeAnswer::err("boom"));
  }
  // The forward has already used up the target's single answer, so this one is dropped.
  target->answer(InvokeAnswer::err("too late"));
  // Destroys the target before the count, so that an extra answer from its destructor would show.
  target.reset();
  ASSERT_EQ(answers.seen.size(), 1U);
  EXPECT_EQ(answers.seen[0], std::make_pair(false, Json("boom")));

  Answers unanswered;
  auto open = std::make_shared<Responder>(unanswered.sink());
  { Responder forward = Responder::forward_to(open); }
  open.reset();  // the target alone answers what was left open
  ASSERT_EQ(unanswered.seen.size(), 1U);
  EXPECT_FALSE(unanswered.seen[0].first);
}

TEST(Responder, AnswersFromAnotherThread) {
  Answers answers;
  auto r = std::make_shared<Responder>(answers.sink());
  std::thread t([r] { r->answer(InvokeAnswer::ok(7)); });
  // The join orders the other thread's write to the list before the reads below.
  t.join();
  r.reset();
  ASSERT_EQ(answers.seen.size(), 1U);
  EXPECT_EQ(answers.seen[0], std::make_pair(true, Json(7)));
}

TEST(InvokeAnswer, FailureIsAText) {
  EXPECT_EQ(InvokeAnswer::err("busy").value(), Json("busy"));
  EXPECT_FALSE(InvokeAnswer::err("busy").is_ok());
  EXPECT_TRUE(InvokeAnswer::ok().value().is_null());
  shell::Result<void> failed = shell::Error{"no window"};
  // A failed result becomes an error answer that carries just the message, and a void success
  // becomes an ok answer.
  EXPECT_EQ(InvokeAnswer::from(failed).value(), Json("no window"));
  EXPECT_TRUE(InvokeAnswer::from(shell::Result<void>()).is_ok());
}

}  // namespace
