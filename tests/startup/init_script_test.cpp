/*
 * Checks how text becomes JavaScript string literals and how the start script is built from them.
 * js_quote is first compared with a table of expected literals, then its output is run by a real
 * node process to see that it evaluates to the original text. main_init_script is checked for its
 * exact text, two global assignments followed by PAGE_SCRIPT, and the assignments are then run on
 * their own. Results from node travel as hex, so control characters and non-ASCII text cannot be
 * altered by the pipe or the comparison. The evaluating tests fail where node is not in the PATH.
 */
#include "src/main/startup/init_script.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "product_config.h"
#include "src/main/page_script/page_script.h"

namespace korvo {
namespace {

// Two lower-case digits a byte, the form node's toString('hex') gives, so the two can be compared
// as text. The loop takes unsigned char because a signed 0x85 would widen to ffffff85 and be cut
// to "ff" by the three-byte buffer.
std::string hex(std::string_view bytes) {
  std::string out;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// Runs `program` with node and gives what it printed; fails the test when node
// cannot run it.
std::string run_node(const std::string& program) {
  // The path is allocated by GLib and argv borrows it, so it is freed only after the spawn.
  // EXPECT_NE does not leave the function, hence the separate return.
  gchar* node = g_find_program_in_path("node");
  EXPECT_NE(node, nullptr) << "node is needed to evaluate the quoted literals";
  if (node == nullptr) return {};
  const gchar* argv[] = {node, "-e", program.c_str(), nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // No shell is involved: the program reaches node as one argument with its quotes, backslashes
  // and line feeds intact. It is passed as a C string, so it must not hold a raw NUL.
  gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                              nullptr, &out, &err, &status, &error);
  g_free(node);
  // Both buffers may still be null when the spawn failed. The copy stops at the first NUL, which
  // hex output never contains.
  std::string printed = out ? out : "";
  std::string errors = err ? err : "";
  g_free(out);
  g_free(err);
  EXPECT_TRUE(ran) << (error ? error->message : "");
  if (error) g_error_free(error);
  // The status means something only after a successful spawn, so `ran` is tested first.
  EXPECT_TRUE(ran && g_spawn_check_wait_status(status, nullptr)) << "node failed on:\n"
                                                                 << program << "\n"
                                                                 << errors;
  return printed;
}

// Prints the UTF-8 bytes of a JavaScript expression as hex.
std::string print_hex(const std::string& expression) {
  // The expression is pasted in as code, so it may be a literal or a variable name. write adds no
  // line feed, which keeps the output exactly equal to the expected hex.
  return "process.stdout.write(Buffer.from(" + expression + ", 'utf8').toString('hex'));";
}

struct QuoteRow {
  const char* what;
  std::string value;
  std::string quoted;
};

TEST(JsQuote, Table) {
  const QuoteRow rows[] = {
      {"empty", "", R"("")"},
      {"plain", "abc", R"("abc")"},
      {"backslash", R"(a\b)", R"("a\\b")"},
      {"double quote", R"(a"b)", R"("a\"b")"},
      {"line feed, carriage return, tab", "a\nb\rc\td", R"("a\nb\rc\td")"},
      {"NUL", std::string("a\0b", 3), R"("a\0b")"},
      {"NUL at the end", std::string("a\0", 2), R"("a\0")"},
      {"U+0001", "\x01", R"("\u{1}")"},
      {"escape", "\x1b[0m", R"("\u{1b}[0m")"},
      {"vertical tab and form feed", "\x0b\x0c", R"("\u{b}\u{c}")"},
      {"U+001F", "\x1f", R"("\u{1f}")"},
      {"DEL", "\x7f", R"("\u{7f}")"},
      {"C1 control U+0085", "\u0085", R"("\u{85}")"},
      {"soft hyphen, lower-case hex", "\u00ad", R"("\u{ad}")"},
      {"byte order mark", "\ufeff", R"("\u{feff}")"},
      {"line separator", "a\u2028b", R"("a\u{2028}b")"},
      {"paragraph separator", "a\u2029b", R"("a\u{2029}b")"},
      {"single quotes", "it's 'x'", R"("it's 'x'")"},
      {"space", "a b", R"("a b")"},
      {"Persian letters", "\u0633\u0627\u062e\u062a", "\"\u0633\u0627\u062e\u062a\""},
      {"no-break space", "\u00a0", "\"\u00a0\""},
      {"combining accent", "e\u0301", "\"e\u0301\""},
      {"emoji", "\U0001F600", "\"\U0001F600\""},
      // GLib counts format characters (Cf), the zero-width non-joiner among them,
      // as not printable.
      {"zero-width non-joiner", "\u200c", R"("\u{200c}")"},
      {"Persian title", "\u0633\u0627\u062e\u062a\u200c\u0648\u0633\u0627\u0632",
       "\"\u0633\u0627\u062e\u062a\\u{200c}\u0648\u0633\u0627\u0632\""},
      {"a text that looks like an escape", R"(\u{41})", R"("\\u{41}")"},
      {"byte that is not UTF-8",
       "a\xff"
       "b",
       "\"a\uFFFDb\""},
  };
  for (const QuoteRow& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(js_quote(row.value), row.quoted);
  }
}

// The literal, evaluated by a JavaScript engine, is the original text again.
TEST(JsQuote, EvaluatesBackToTheSameText) {
  const std::string start = std::string(product::PANEL_URL) + R"(&q="a\b"&r=\\)";
  // In JavaScript "\01" can be read as an octal escape for U+0001, so the literal must keep a NUL
  // and a following digit apart. Bytes that are not UTF-8 are left out: they turn into U+FFFD and
  // cannot come back.
  const std::string values[] = {
      start,
      "line\nfeed\rreturn\ttab",
      std::string("nul\0end", 7),
      std::string("nul\0", 4) + "1",  // a digit right after NUL
      "\x01\x1f\x7f\u0085\u00ad\ufeff",
      "\u0633\u0627\u062e\u062a\u200c\u0648\u0633\u0627\u0632",
      "a\u2028b\u2029c",
      "it's 'quoted' and \"double\"",
      "emoji \U0001F600 e\u0301",
      R"(\u{41} \x41 \0)",
      "</script><!--",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(js_quote(value));
    EXPECT_EQ(run_node(print_hex(js_quote(value))), hex(value));
  }
}

TEST(MainInitScript, PrefixThenPageScript) {
  const std::string address = R"(https://h.example/a"b\c)";
  const std::string prefix =
      "window.__KV_PANEL_URL=\"https://h.example/a\\\"b\\\\c\";\n"
      "window.__KV_BOOT_LANG=\"fa\";\n";
  const std::string script = main_init_script(address, "fa");
  EXPECT_EQ(script, prefix + std::string(PAGE_SCRIPT));
  // With an empty page script the ends_with check below would hold for any text.
  ASSERT_GT(PAGE_SCRIPT.size(), 0u);
  EXPECT_TRUE(script.ends_with(PAGE_SCRIPT));

  // An empty language still gets its assignment, with "" as the value.
  EXPECT_EQ(main_init_script(product::PANEL_URL, ""),
            "window.__KV_PANEL_URL=\"" + std::string(product::PANEL_URL) +
                "\";\nwindow.__KV_BOOT_LANG=\"\";\n" + std::string(PAGE_SCRIPT));
}

// The two assignments, run as they are, give the page the same texts.
TEST(MainInitScript, GlobalsReadBack) {
  // The address ends in a backslash, which would swallow the closing quote of the literal if it
  // were not doubled.
  const std::string address = std::string(product::PANEL_URL) + R"(#"\)";
  std::string script = main_init_script(address, "en");
  // Cutting by length relies on the page script being the last part of the result. What remains is
  // just the two assignments.
  const std::string prefix = script.substr(0, script.size() - PAGE_SCRIPT.size());
  // node has no `window`, so a plain object takes its place. The space separates the two hex
  // texts, which contain none themselves.
  const std::string program = "var window = {};\n" + prefix + print_hex("window.__KV_PANEL_URL") +
                              "process.stdout.write(' ');" + print_hex("window.__KV_BOOT_LANG");
  EXPECT_EQ(run_node(program), hex(address) + " " + hex("en"));
}

}  // namespace
}  // namespace korvo
