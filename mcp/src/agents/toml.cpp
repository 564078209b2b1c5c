// Codex keeps its configuration in TOML. toml++ reads and judges the file; the edit itself splices
// the text, so comments, spacing and order survive, and the result is read again and must equal
// the old document in everything but the entry before it may replace the file.

#include <toml++/toml.h>

#include <algorithm>
#include <exception>
#include <sstream>

#include <fmt/format.h>

#include "corvalen/agents.hpp"
#include "corvalen/config.hpp"

namespace corvalen::agents {

namespace {

using Path = std::vector<std::string>;

// The templates below also spell this name and mcp_servers out, so a new value has to be made
// there as well.
constexpr std::string_view entry_name = "corvalen";
constexpr std::string_view servers_name = "mcp_servers";
// Keys of a server reached by URL. They are taken out of an entry that now starts a program, and
// entry_rest drops them from both documents so that their removal passes the final comparison.
constexpr std::string_view stale_keys[] = {"url", "bearer_token_env_var", "http_headers",
                                           "env_http_headers"};

// Turns the exceptions of toml++ into a message, with the line and column when the text itself is
// at fault. The callers for whole files wrap it as "it isn't TOML (...)".
std::expected<toml::table, std::string> parse_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    const auto& at = error.source().begin;
    return std::unexpected(
        fmt::format("{} at line {} column {}", error.description(), at.line, at.column));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// The string values of an entry's env table; no variables for anything else.
Env env_of(const toml::table& entry) {
  Env env;
  if (const auto* table = entry.get_as<toml::table>("env")) {
    for (const auto& [name, value] : *table) {
      if (const auto* text = value.as_string()) {
        env.emplace(std::string(name.str()), text->get());
      }
    }
  }
  return env;
}

// The linked rule for TOML, matching the JSON one: "command" is the program, "args" holds the one
// string "mcp", and the env leads to the same configuration folder. A value of another type is a
// null pointer here and fails the rule.
bool reaches(const toml::table& entry, const Target& target) {
  const auto* command = entry.get_as<std::string>("command");
  const auto* args = entry.get_as<toml::array>("args");
  if (command == nullptr || command->get() != target.program || args == nullptr ||
      args->size() != 1) {
    return false;
  }
  const auto* only = args->get_as<std::string>(0);
  return only != nullptr && only->get() == "mcp" && target.reached_with(env_of(entry));
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\u{:04X}", byte);
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// ---- Finding statements in the text --------------------------------------------------------

struct Pair {
  // The dotted parts, with quoted ones already decoded, so a."b" and a.b are the same key.
  Path key;
  std::size_t begin = 0;        // where the key starts
  std::size_t value_begin = 0;  // the value's text
  std::size_t value_end = 0;
};

// One header or key-value pair with its place in the text. For a pair the range runs from its key
// past the line end, so cutting it also takes a comment on the same line; indentation and comments
// above it stay.
struct Statement {
  enum class Kind { header, array_header, pair };
  Kind kind = Kind::pair;
  Path path;  // a header's table, or a pair's key as written
  Path full;  // a pair's key from the root
  std::size_t begin = 0;
  std::size_t end = 0;  // past the line end
  Pair pair;
};

// Walks the text to learn where each header, key and value begins and ends, which the parsed
// document isn't used for. It is looser than TOML, for instance about commas in arrays, because
// link_toml and with_dir_variable have toml++ accept the text before they scan it. All methods
// share the position at_; statements() begins wherever it stands, so each scan uses a fresh
// Scanner.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Every header and key-value pair, in order; none when the text cannot be followed.
  std::optional<std::vector<Statement>> statements() {
    std::vector<Statement> out;
    Path table;
    for (;;) {
      skip_blank_lines();
      if (at_ >= text_.size()) {
        return out;
      }
      Statement statement;
      // Taken after blank lines, comments and indentation are skipped, so the range starts on the
      // key or bracket itself.
      statement.begin = at_;
      if (text_[at_] == '[') {
        const bool array = at_ + 1 < text_.size() && text_[at_ + 1] == '[';
        at_ += array ? 2 : 1;
        auto path = key();
        if (!path) {
          return std::nullopt;
        }
        skip_space();
        for (int i = 0; i < (array ? 2 : 1); ++i) {
          if (at_ >= text_.size() || text_[at_] != ']') {
            return std::nullopt;
          }
          ++at_;
        }
        statement.kind = array ? Statement::Kind::array_header : Statement::Kind::header;
        statement.path = *path;
        // Holds for the pairs that follow, until the next header.
        table = *path;
      } else {
        auto found = pair();
        if (!found) {
          return std::nullopt;
        }
        statement.pair = *found;
        statement.path = found->key;
        // Under [mcp_servers] the pair corvalen.command = "x" keeps the path corvalen.command and
        // gets the full key mcp_servers.corvalen.command. Searches use the full key, so they find
        // a pair however it is spelled.
        statement.full = table;
        statement.full.insert(statement.full.end(), found->key.begin(), found->key.end());
      }
      if (!line_end()) {
        return std::nullopt;
      }
      statement.end = at_;
      out.push_back(std::move(statement));
    }
  }

  // The pairs of the inline table whose '{' is at `open`, and the position of its '}'.
  std::optional<std::pair<std::vector<Pair>, std::size_t>> inline_pairs(std::size_t open) {
    // Moves the scan to the given brace, which lets the editing functions start in the middle of
    // the text. On success at_ is left on the closing brace, not past it.
    at_ = open + 1;
    std::vector<Pair> pairs;
    skip_space();
    if (at_ < text_.size() && text_[at_] == '}') {
      return std::pair(pairs, at_);
    }
    for (;;) {
      skip_space();
      auto found = pair();
      if (!found) {
        return std::nullopt;
      }
      pairs.push_back(*found);
      skip_space();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        // Another pair must follow the comma; a closing brace there makes pair() fail. Line breaks
        // between pairs aren't skipped either, so such a table is answered with none.
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '}') {
        return std::pair(pairs, at_);
      }
      return std::nullopt;
    }
  }

 private:
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  void skip_comment() {
    if (at_ < text_.size() && text_[at_] == '#') {
      while (at_ < text_.size() && text_[at_] != '\n') {
        ++at_;
      }
    }
  }
  // White space, comments and line ends, as arrays allow between their values.
  void skip_layout() {
    for (;;) {
      skip_space();
      skip_comment();
      if (at_ < text_.size() && (text_[at_] == '\n' || text_[at_] == '\r')) {
        ++at_;
        continue;
      }
      return;
    }
  }
  void skip_blank_lines() { skip_layout(); }
  // Accepts trailing space and a comment, then "\n", "\r\n" or the end of the text. Anything else
  // after a statement means the scan lost its way, and the whole text is given up.
  bool line_end() {
    skip_space();
    skip_comment();
    if (at_ < text_.size() && text_[at_] == '\r') {
      ++at_;
    }
    if (at_ >= text_.size()) {
      return true;
    }
    if (text_[at_] != '\n') {
      return false;
    }
    ++at_;
    return true;
  }

  // Reads one part between dots, with space allowed before it. A bare part is made of letters,
  // digits, "_" and "-"; an empty one is refused.
  std::optional<std::string> key_part() {
    skip_space();
    if (at_ >= text_.size()) {
      return std::nullopt;
    }
    const char first = text_[at_];
    if (first == '"' || first == '\'') {
      const std::size_t start = at_;
      // Moves past the closing quote, so the text from start to at_ is the quoted part with its
      // quotes.
      if (!string_value()) {
        return std::nullopt;
      }
      // Decode it the way the reader does, so keys compare as the document holds them.
      auto table = parse_toml(fmt::format("k = {}", text_.substr(start, at_ - start)));
      if (!table) {
        return std::nullopt;
      }
      const auto* decoded = table->get_as<std::string>("k");
      return decoded == nullptr ? std::nullopt : std::optional(decoded->get());
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) != 0 ||
                                  text_[at_] == '_' || text_[at_] == '-')) {
      ++at_;
    }
    if (at_ == start) {
      return std::nullopt;
    }
    return std::string(text_.substr(start, at_ - start));
  }

  std::optional<Path> key() {
    Path path;
    for (;;) {
      auto part = key_part();
      if (!part) {
        return std::nullopt;
      }
      path.push_back(std::move(*part));
      skip_space();
      if (at_ < text_.size() && text_[at_] == '.') {
        ++at_;
        continue;
      }
      return path;
    }
  }

  // Reads key, "=" and value. The recorded value range leaves out the space around it and any
  // comment, so replacing it keeps the line's layout.
  std::optional<Pair> pair() {
    Pair found;
    skip_space();
    found.begin = at_;
    auto path = key();
    if (!path) {
      return std::nullopt;
    }
    found.key = std::move(*path);
    skip_space();
    if (at_ >= text_.size() || text_[at_] != '=') {
      return std::nullopt;
    }
    ++at_;
    skip_space();
    found.value_begin = at_;
    if (!value()) {
      return std::nullopt;
    }
    found.value_end = at_;
    return found;
  }

  // Steps over a string of any of the four TOML kinds, with at_ on its first quote and, on
  // success, just past its last. Three equal quotes open the multi-line form.
  bool string_value() {
    const char quote = text_[at_];
    const bool basic = quote == '"';
    if (text_.substr(at_, 3) == std::string(3, quote)) {
      at_ += 3;
      for (;;) {
        if (at_ >= text_.size()) {
          return false;
        }
        if (basic && text_[at_] == '\\') {
          // Skips the escaped character too, so \" doesn't end the string. Literal strings know no
          // escapes: 'C:\' ends at its second quote.
          at_ += 2;
          continue;
        }
        if (text_.substr(at_, 3) == std::string(3, quote)) {
          at_ += 3;
          // Up to two more quotes belong to the content.
          for (int extra = 0; extra < 2 && at_ < text_.size() && text_[at_] == quote; ++extra) {
            ++at_;
          }
          return true;
        }
        ++at_;
      }
    }
    // A one-line string has to close before the line does; reaching the line break or the end of
    // the text is a failure.
    for (++at_; at_ < text_.size() && text_[at_] != '\n'; ++at_) {
      if (basic && text_[at_] == '\\') {
        ++at_;
      } else if (text_[at_] == quote) {
        ++at_;
        return true;
      }
    }
    return false;
  }

  // Steps over one value, recursing into arrays and inline tables. On failure the position is of
  // no further use, and the callers pass the failure up.
  bool value() {
    if (at_ >= text_.size()) {
      return false;
    }
    const char c = text_[at_];
    if (c == '"' || c == '\'') {
      return string_value();
    }
    if (c == '[') {
      ++at_;
      // Each round takes a closing bracket or one value with an optional comma. A trailing comma
      // before the bracket is therefore fine, and a missing bracket ends in value() failing at the
      // end of the text.
      for (;;) {
        skip_layout();
        if (at_ < text_.size() && text_[at_] == ']') {
          ++at_;
          return true;
        }
        if (!value()) {
          return false;
        }
        skip_layout();
        if (at_ < text_.size() && text_[at_] == ',') {
          ++at_;
        }
      }
    }
    if (c == '{') {
      auto pairs = inline_pairs(at_);
      if (!pairs) {
        return false;
      }
      // inline_pairs stops on the brace, and a value has to end after it.
      at_ = pairs->second + 1;
      return true;
    }
    // Numbers, booleans and dates run up to white space, a comma, a closing bracket or brace, or a
    // comment.
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] != ' ' && text_[at_] != '\t' && text_[at_] != '\n' &&
           text_[at_] != '\r' && text_[at_] != ',' && text_[at_] != ']' && text_[at_] != '}' &&
           text_[at_] != '#') {
      ++at_;
    }
    // Dates with a space before the time are one value.
    if (at_ + 1 < text_.size() && text_[at_] == ' ' && at_ - start == 10 &&
        std::isdigit(static_cast<unsigned char>(text_[at_ + 1])) != 0) {
      // Without this step the value would end at the space, and line_end would refuse the time
      // that follows. Ten characters are the length of a full date, and the digit after the space
      // sets a time apart from a comment.
      ++at_;
      while (at_ < text_.size() && text_[at_] != ' ' && text_[at_] != '\t' && text_[at_] != '\n' &&
             text_[at_] != '\r' && text_[at_] != ',' && text_[at_] != ']' && text_[at_] != '}' &&
             text_[at_] != '#') {
        ++at_;
      }
    }
    // No character taken means there is no value, as in "key = " at a line end.
    return at_ > start;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// ---- Splicing --------------------------------------------------------------------------------

struct Splice {
  std::size_t begin;
  std::size_t end;
  std::string text;
};

// Applies the splices from the back of the text to the front, so the offsets of those still to
// come stay valid. At the same begin the longer range goes first: were an insertion made before a
// replacement there, the replacement would overwrite the inserted text.
std::string spliced(std::string_view text, std::vector<Splice> splices) {
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
    return a.begin != b.begin ? a.begin > b.begin : a.end > b.end;
  });
  std::string out(text);
  for (const Splice& s : splices) {
    out.replace(s.begin, s.end - s.begin, s.text);
  }
  return out;
}

// Ends with a line break, so whatever follows the insertion starts on its own line.
std::string new_entry_table(std::string_view program) {
  return fmt::format("[mcp_servers.corvalen]\ncommand = {}\nargs = [\"mcp\"]\n", quoted(program));
}

std::string new_inline_entry(std::string_view program) {
  return fmt::format("{{ command = {}, args = [\"mcp\"] }}", quoted(program));
}

// Adds `added` at the end of the inline table between `open` and `close`, before the white space
// that leads to its brace.
Splice before_close(std::string_view text, std::size_t open, std::size_t close, std::string added) {
  std::size_t at = close;
  // Stops right after the opening brace, so a table holding nothing but spaces isn't searched past
  // its start.
  while (at > open + 1 && (text[at - 1] == ' ' || text[at - 1] == '\t')) {
    --at;
  }
  // No space stood before the brace, so one is added: {} with " a = 1" becomes { a = 1 }. In { a =
  // 1 } the text ", b = 2" lands after the 1 and the old space still leads to the brace.
  if (at == close) {
    added += ' ';
  }
  return {at, at, std::move(added)};
}

// Takes pair `i` out of an inline table's pairs: with the comma after it, or for the last, the
// comma before it.
Splice removal(const std::vector<Pair>& pairs, std::size_t i) {
  const Pair& p = pairs[i];
  // In { a = 1, b = 2, c = 3 }, taking out a cuts "a = 1, " up to the start of b, and taking out c
  // cuts ", c = 3" from the end of b's value. A single pair goes from its key to its value's end.
  if (i + 1 < pairs.size()) {
    return {p.begin, pairs[i + 1].begin, ""};
  }
  return {i > 0 ? pairs[i - 1].value_end : p.begin, p.value_end, ""};
}

// The lines that add `lines` ("key = value") to the standard table `table`, after its last
// statement: its header, or a pair of its own keys under it or dotted under a table above it;
// keys are dotted from the section they land in. None when the table has no such statement.
std::optional<Splice> lines_into(std::string_view text, const std::vector<Statement>& statements,
                                 const Path& table, const std::vector<std::string>& lines) {
  // The last match wins, so the new lines come after the keys the table already has. Its section
  // is kept with it, because that decides how the new keys must be written.
  const Statement* last = nullptr;
  Path last_section;
  Path section;
  for (const Statement& s : statements) {
    if (s.kind != Statement::Kind::pair) {
      section = s.path;
      if (s.path == table) {
        last = &s;
        last_section = section;
      }
      continue;
    }
    // The section must be the table itself or one above it. A pair under
    // [mcp_servers.corvalen.env] also has a full key beginning with mcp_servers.corvalen, but a
    // line added after it would land in env.
    const bool above =
        section.size() <= table.size() && std::equal(section.begin(), section.end(), table.begin());
    if (above && s.full.size() > table.size() &&
        std::equal(table.begin(), table.end(), s.full.begin())) {
      last = &s;
      last_section = section;
    }
  }
  if (last == nullptr) {
    return std::nullopt;
  }
  std::string prefix;
  // Adds the parts that the section doesn't supply. For the table mcp_servers.corvalen, a line
  // args = ["mcp"] stays as it is under its own header, and becomes corvalen.args = ["mcp"] under
  // [mcp_servers].
  for (std::size_t i = last_section.size(); i < table.size(); ++i) {
    prefix += table[i] + ".";
  }
  // A last line without a line break needs one first, or the new key would run on from its value.
  const bool at_end = last->end == text.size() && !text.ends_with('\n');
  std::string added = at_end ? "\n" : "";
  for (const std::string& line : lines) {
    added += prefix + line + "\n";
  }
  return Splice{last->end, last->end, std::move(added)};
}

bool is_stale(const std::string& key) {
  return std::find(std::begin(stale_keys), std::end(stale_keys), key) != std::end(stale_keys);
}

// Edits the inline table at `open`: stale keys go, command and args are set in place or added.
std::optional<std::vector<Splice>> edit_inline_entry(std::string_view text, std::size_t open,
                                                     std::string_view program) {
  Scanner scanner(text);
  auto found = scanner.inline_pairs(open);
  if (!found) {
    return std::nullopt;
  }
  const auto& [pairs, close] = *found;
  std::vector<Splice> splices;
  bool command = false;
  bool args = false;
  // Counts the pairs that stay, which decides whether added text needs a comma in front.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const Pair& p = pairs[i];
    if (p.key.size() == 1 && is_stale(p.key[0])) {
      // Keys of one part are compared, so a dotted key such as http_headers.x isn't matched here.
      splices.push_back(removal(pairs, i));
      continue;
    }
    ++kept;
    if (p.key == Path{"command"}) {
      splices.push_back({p.value_begin, p.value_end, quoted(program)});
      command = true;
    } else if (p.key == Path{"args"}) {
      splices.push_back({p.value_begin, p.value_end, "[\"mcp\"]"});
      args = true;
    }
  }
  std::string added;
  if (!command) {
    // In { url = "u" } nothing is kept, so the added text starts with a space: { command = "p",
    // args = ["mcp"] } with the removed pair's place closed up. With a pair kept it starts with a
    // comma.
    added += fmt::format("{}command = {}", kept + added.size() > 0 ? ", " : " ", quoted(program));
  }
  if (!args) {
    // When "command" was just added, "args" follows it and needs the comma, even if no old pair
    // was kept.
    added += fmt::format("{}args = [\"mcp\"]", kept > 0 || !command ? ", " : " ");
  }
  if (!added.empty()) {
    splices.push_back(before_close(text, open, close, added));
  }
  return splices;
}

// ---- The configuration folder in the entry's env -----------------------------------------

const Statement* statement_at(const std::vector<Statement>& statements, const Path& full) {
  const auto found = std::find_if(statements.begin(), statements.end(), [&](const Statement& s) {
    return s.kind == Statement::Kind::pair && s.full == full;
  });
  return found == statements.end() ? nullptr : &*found;
}

// Where the inline entry's brace opens: the value of mcp_servers.corvalen, or of corvalen inside
// an inline mcp_servers.
std::optional<std::size_t> inline_entry_open(std::string_view text,
                                             const std::vector<Statement>& statements) {
  // Covers corvalen = {...} under [mcp_servers] as well as mcp_servers.corvalen = {...} at the
  // top, since both have the same full key.
  if (const Statement* entry =
          statement_at(statements, {std::string(servers_name), std::string(entry_name)})) {
    return entry->pair.value_begin;
  }
  const Statement* servers = statement_at(statements, {std::string(servers_name)});
  if (servers == nullptr) {
    return std::nullopt;
  }
  auto pairs = Scanner(text).inline_pairs(servers->pair.value_begin);
  if (!pairs) {
    return std::nullopt;
  }
  for (const Pair& p : pairs->first) {
    if (p.key == Path{std::string(entry_name)}) {
      return p.value_begin;
    }
  }
  return std::nullopt;
}

// The text with CORVALEN_CONFIG_DIR set in the linked entry's env where `target` needs it, and
// taken out (with an env it leaves empty) where it does not; none when the text can't be followed.
std::optional<std::string> with_dir_variable(const std::string& text, const Target& target) {
  // Parses the text anew: it has already been spliced by link_toml, so neither the first document
  // nor its offsets fit it.
  auto document = parse_toml(text);
  const toml::table* servers = document ? document->get_as<toml::table>(servers_name) : nullptr;
  const toml::table* entry =
      servers != nullptr ? servers->get_as<toml::table>(entry_name) : nullptr;
  if (entry == nullptr) {
    return std::nullopt;
  }
  const std::string key(config::dir_variable);
  const toml::node* env = entry->get("env");
  const std::optional<std::string> needed = target.dir_needed(env_of(*entry));
  // Nothing to set and nothing to take out, so the text goes back untouched. Past this point, an
  // env that is absent or no table means that the variable is needed.
  if (!needed && (env == nullptr || !env->is_table() || !env->as_table()->contains(key))) {
    return text;
  }
  auto statements = Scanner(text).statements();
  if (!statements) {
    return std::nullopt;
  }
  const Path entry_path{std::string(servers_name), std::string(entry_name)};
  Path env_path = entry_path;
  env_path.push_back("env");
  Path key_path = env_path;
  key_path.push_back(key);
  const std::string value = needed ? quoted(std::string_view(*needed)) : std::string();
  // A whole env table holding the one variable, used where there is no env or where something else
  // holds its name.
  const std::string new_env = fmt::format("{{ {} = {} }}", key, value);

  // The env pair: a statement of its own, or a pair inside the inline entry.
  const Statement* env_statement = statement_at(*statements, env_path);
  std::optional<Pair> env_pair;
  std::optional<std::size_t> entry_open;
  std::optional<std::pair<std::vector<Pair>, std::size_t>> entry_pairs;
  // The place of env among the inline entry's pairs, which removal() needs to choose the right
  // comma.
  std::size_t env_index = 0;
  // An env = {...} line under the entry's header, or env dotted from a section above, is found as
  // a statement. Only without one is the inline entry itself searched.
  if (env_statement != nullptr) {
    env_pair = env_statement->pair;
  } else if (entry->is_inline()) {
    entry_open = inline_entry_open(text, *statements);
    if (!entry_open) {
      return std::nullopt;
    }
    entry_pairs = Scanner(text).inline_pairs(*entry_open);
    if (!entry_pairs) {
      return std::nullopt;
    }
    for (; env_index < entry_pairs->first.size(); ++env_index) {
      if (entry_pairs->first[env_index].key == Path{"env"}) {
        env_pair = entry_pairs->first[env_index];
        break;
      }
    }
  }

  std::vector<Splice> splices;
  if (env == nullptr) {
    // An inline entry can't be extended by lines below it, so the new pair goes before its brace.
    // A standard table gets a line after its last statement.
    if (entry_pairs) {
      const std::string lead = entry_pairs->first.empty() ? " " : ", ";
      splices.push_back(
          before_close(text, *entry_open, entry_pairs->second, lead + "env = " + new_env));
    } else if (auto line = lines_into(text, *statements, entry_path, {"env = " + new_env})) {
      splices.push_back(std::move(*line));
    } else {
      return std::nullopt;
    }
  } else if (!env->is_table()) {
    if (!env_pair) {
      return std::nullopt;
    }
    // Something that is no table holds the name env, and the new table takes the place of its
    // value. entry_rest ignores such a value, so the final comparison allows it.
    splices.push_back({env_pair->value_begin, env_pair->value_end, new_env});
  } else if (env->as_table()->is_inline()) {
    if (!env_pair) {
      return std::nullopt;
    }
    auto variables = Scanner(text).inline_pairs(env_pair->value_begin);
    if (!variables) {
      return std::nullopt;
    }
    const auto& [pairs, close] = *variables;
    const auto own =
        std::find_if(pairs.begin(), pairs.end(), [&](const Pair& p) { return p.key == Path{key}; });
    if (needed && own != pairs.end()) {
      splices.push_back({own->value_begin, own->value_end, value});
    } else if (needed) {
      const std::string lead = pairs.empty() ? " " : ", ";
      splices.push_back(
          before_close(text, env_pair->value_begin, close, lead + key + " = " + value));
    } else if (own != pairs.end() && pairs.size() > 1) {
      // Other variables stay, so only this pair and one comma go.
      splices.push_back(removal(pairs, static_cast<std::size_t>(own - pairs.begin())));
    } else if (env_statement != nullptr) {
      // The variable was the only one, so env goes with it: the whole line when it is a statement
      // of its own.
      splices.push_back({env_statement->begin, env_statement->end, ""});
    } else {
      // The env pair came from the inline entry here, so entry_pairs is set and env_index points
      // at it.
      splices.push_back(removal(entry_pairs->first, env_index));
    }
  } else {
    // A table of its own, under its header or dotted.
    const Statement* own = statement_at(*statements, key_path);
    if (needed && own != nullptr) {
      splices.push_back({own->pair.value_begin, own->pair.value_end, value});
    } else if (needed) {
      // The key is written below the last statement of env, dotted as far as the section there
      // requires.
      auto line = lines_into(text, *statements, env_path, {key + " = " + value});
      if (!line) {
        return std::nullopt;
      }
      splices.push_back(std::move(*line));
    } else if (own != nullptr) {
      // Takes out the pair's line alone; a header [mcp_servers.corvalen.env] stays. An env left
      // empty this way counts as none in entry_rest.
      splices.push_back({own->begin, own->end, ""});
    }
  }
  return spliced(text, std::move(splices));
}

// ---- Checking the result ------------------------------------------------------------------

// The document without the entry (and without an emptied server table it did not have before).
toml::table without_entry(toml::table document, bool keep_empty_servers) {
  // Works on the copy passed in, so the caller's document keeps its entry for the later
  // entry_rest.
  if (auto* servers = document.get_as<toml::table>(servers_name)) {
    servers->erase(entry_name);
    // A file that had no mcp_servers gets one with the edit; once the entry is out it is empty and
    // has to go for the two documents to match. One that was there before stays on both sides,
    // even when empty.
    if (servers->empty() && !keep_empty_servers) {
      document.erase(servers_name);
    }
  }
  return document;
}

// What the edit must leave alone inside the entry: everything but command, args, the stale keys
// and the folder variable. An entry that is missing or no table gives an empty table, so a new
// entry may hold nothing beyond the edit's own keys.
toml::table entry_rest(const toml::table& document) {
  toml::table rest;
  if (const auto* servers = document.get_as<toml::table>(servers_name)) {
    if (const auto* entry = servers->get_as<toml::table>(entry_name)) {
      rest = *entry;
    }
  }
  for (const std::string_view key : stale_keys) {
    rest.erase(key);
  }
  rest.erase("command");
  rest.erase("args");
  // The configuration folder's variable is the edit's own, and an env it alone made.
  if (auto* env = rest.get_as<toml::table>("env")) {
    env->erase(config::dir_variable);
  }
  // Leaves out an env that is empty or no table, as the edit may add, replace or remove exactly
  // such an env.
  if (const auto* env = rest.get("env");
      env != nullptr && (!env->is_table() || env->as_table()->empty())) {
    rest.erase("env");
  }
  return rest;
}

}  // namespace

// Tells the state without changing anything; no text at all is read as an empty document and so as
// missing. An mcp_servers that is no table is an error, while an entry that is no table is just
// elsewhere.
std::expected<LinkState, std::string> toml_state(const std::optional<std::string>& text,
                                                 const Target& target) {
  auto document = parse_toml(text.value_or(""));
  if (!document) {
    return std::unexpected(fmt::format("it isn't TOML ({})", document.error()));
  }
  const toml::node* servers = document->get(servers_name);
  if (servers == nullptr) {
    return LinkState::missing;
  }
  const toml::table* table = servers->as_table();
  if (table == nullptr) {
    return std::unexpected(std::string("its mcp_servers isn't a table"));
  }
  const toml::node* entry = table->get(entry_name);
  if (entry == nullptr) {
    return LinkState::missing;
  }
  const toml::table* fields = entry->as_table();
  return fields != nullptr && reaches(*fields, target) ? LinkState::linked : LinkState::elsewhere;
}

// Works in two passes. The first collects splices for the command, the args and the stale keys, by
// the way the entry is written: inside an inline mcp_servers, absent, no table, an inline table or
// a standard table. The second, with_dir_variable, sets the folder. The outcome is then parsed and
// compared with the first document, and any difference outside the edit's own keys ends in a
// refusal, not a text.
std::expected<std::string, std::string> link_toml(const std::optional<std::string>& given,
                                                  const Target& target) {
  const std::string_view program = target.program;
  const std::string text = given.value_or("");
  auto document = parse_toml(text);
  if (!document) {
    return std::unexpected(fmt::format("it isn't TOML ({})", document.error()));
  }
  const toml::node* servers_node = document->get(servers_name);
  if (servers_node != nullptr && servers_node->as_table() == nullptr) {
    return std::unexpected(std::string("its mcp_servers isn't a table"));
  }
  const toml::table* servers = servers_node != nullptr ? servers_node->as_table() : nullptr;
  const toml::node* entry = servers != nullptr ? servers->get(entry_name) : nullptr;

  Scanner scanner(text);
  // Scanned before any case is chosen, so a text that can't be followed is refused with no edit
  // begun.
  auto statements = scanner.statements();
  if (!statements) {
    return std::unexpected(std::string("its mcp_servers entry isn't a table"));
  }
  const Path servers_path{std::string(servers_name)};
  const Path entry_path{std::string(servers_name), std::string(entry_name)};
  const std::string separator = text.empty() || text.ends_with('\n') ? "" : "\n";
  std::vector<Splice> splices;

  // Where a new entry table goes: after the sections of the server table, else at the end.
  const auto new_table_at = [&]() {
    // With no section under mcp_servers this stays the end of the text.
    std::size_t at = text.size();
    bool in_servers = false;
    std::size_t last_end = text.size();
    for (const Statement& s : *statements) {
      if (s.kind != Statement::Kind::pair) {
        const bool inside = !s.path.empty() && s.path[0] == servers_name;
        if (in_servers && !inside) {
          // The first header outside the server table after a run of its sections: the entry goes
          // behind the last statement before it, so comments above the next header stay with that
          // header.
          at = last_end;
        }
        in_servers = inside;
        if (inside) {
          // Another mcp_servers section turned up later, so the earlier place is dropped. With
          // [mcp_servers.a], [x], [mcp_servers.b], [y] the entry lands between b and y.
          at = text.size();
        }
      }
      last_end = s.end;
    }
    return at;
  };
  const auto add_table = [&](std::size_t at) {
    // Closes an unfinished last line, then leaves a blank one: "a = 1" without a line break gets
    // two breaks before the header. In the middle of the text the line has already ended.
    const std::string lead = at == text.size() ? separator : std::string();
    splices.push_back({at, at, lead + (text.empty() ? "" : "\n") + new_entry_table(program)});
  };

  // TOML doesn't let a header extend an inline table, so here the entry has to go between its
  // braces.
  if (servers != nullptr && servers->is_inline()) {
    // mcp_servers = { ... } holds the entry inline.
    const auto holder =
        std::find_if(statements->begin(), statements->end(), [&](const Statement& s) {
          return s.kind == Statement::Kind::pair && s.full == servers_path;
        });
    if (holder == statements->end()) {
      return std::unexpected(std::string("its mcp_servers entry isn't a table"));
    }
    Scanner inner(text);
    auto pairs = inner.inline_pairs(holder->pair.value_begin);
    if (!pairs) {
      return std::unexpected(std::string("its mcp_servers entry isn't a table"));
    }
    const auto own = std::find_if(pairs->first.begin(), pairs->first.end(), [](const Pair& p) {
      return p.key == Path{std::string(entry_name)};
    });
    const toml::table* fields = entry != nullptr ? entry->as_table() : nullptr;
    // An inline entry is edited pair by pair, which keeps its other keys. Any other value under
    // the name is replaced whole by the branch below.
    if (own != pairs->first.end() && fields != nullptr && fields->is_inline()) {
      auto edits = edit_inline_entry(text, own->value_begin, program);
      if (!edits) {
        return std::unexpected(std::string("its mcp_servers entry isn't a table"));
      }
      splices = std::move(*edits);
    } else if (own != pairs->first.end()) {
      splices.push_back({own->value_begin, own->value_end, new_inline_entry(program)});
    } else {
      // The first pair in an empty table follows a space, a later one a comma.
      const std::string lead = pairs->first.empty() ? " " : ", ";
      splices.push_back(before_close(text, holder->pair.value_begin, pairs->second,
                                     lead + "corvalen = " + new_inline_entry(program)));
    }
  } else if (entry == nullptr) {
    add_table(new_table_at());
  } else if (const toml::table* fields = entry->as_table(); fields == nullptr) {
    // Something that is no table holds the name: it gives way to a new entry table.
    for (const Statement& s : *statements) {
      // Takes out the old line, as the name can't be both a value and a table. The new table is
      // added in the same set of splices, at an offset of the unedited text.
      if (s.kind == Statement::Kind::pair && s.full == entry_path) {
        splices.push_back({s.begin, s.end, ""});
      }
    }
    add_table(new_table_at());
  } else if (fields->is_inline()) {
    const auto holder =
        std::find_if(statements->begin(), statements->end(), [&](const Statement& s) {
          return s.kind == Statement::Kind::pair && s.full == entry_path;
        });
    if (holder == statements->end()) {
      return std::unexpected(std::string("its mcp_servers entry isn't a table"));
    }
    auto edits = edit_inline_entry(text, holder->pair.value_begin, program);
    if (!edits) {
      return std::unexpected(std::string("its mcp_servers entry isn't a table"));
    }
    splices = std::move(*edits);
  } else {
    // A table: its keys are pairs whose whole key is mcp_servers.corvalen.<key>, under its own
    // header or dotted under another; new keys follow the last of them in the same spelling.
    bool command = false;
    bool args = false;
    for (const Statement& s : *statements) {
      // Exactly three parts, so keys inside env, such as mcp_servers.corvalen.env.A with four, are
      // passed over.
      if (s.kind != Statement::Kind::pair || s.full.size() != 3 ||
          !std::equal(entry_path.begin(), entry_path.end(), s.full.begin())) {
        continue;
      }
      const std::string& key = s.full[2];
      if (is_stale(key)) {
        splices.push_back({s.begin, s.end, ""});
      } else if (key == "command") {
        // Only the value is replaced; the key's spelling and a comment after the value stay.
        splices.push_back({s.pair.value_begin, s.pair.value_end, quoted(program)});
        command = true;
      } else if (key == "args") {
        splices.push_back({s.pair.value_begin, s.pair.value_end, "[\"mcp\"]"});
        args = true;
      }
    }
    std::vector<std::string> added;
    if (!command) {
      added.push_back("command = " + quoted(program));
    }
    if (!args) {
      added.push_back("args = [\"mcp\"]");
    }
    if (!added.empty()) {
      auto lines = lines_into(text, *statements, entry_path, added);
      // The parsed entry exists but no header or pair of its own can be found to put the lines
      // after, so the edit is refused.
      if (!lines) {
        return std::unexpected(std::string("its mcp_servers entry isn't a table"));
      }
      splices.push_back(std::move(*lines));
    }
  }

  // The splices are applied first, as with_dir_variable judges the env of the finished entry and
  // takes its offsets from the new text.
  const std::optional<std::string> edited =
      with_dir_variable(spliced(text, std::move(splices)), target);
  if (!edited) {
    return std::unexpected(std::string("its mcp_servers entry isn't a table"));
  }
  const std::string& result = *edited;
  // The last gate before link may save. The text must parse, be equal outside the entry, keep the
  // entry's other keys, and read as linked; a splice that went wrong fails one of these and leaves
  // the file as it was.
  auto reread = parse_toml(result);
  if (!reread ||
      !(without_entry(*reread, servers != nullptr) ==
        without_entry(*document, servers != nullptr)) ||
      !(entry_rest(*reread) == entry_rest(*document)) ||
      toml_state(result, target) != LinkState::linked) {
    return std::unexpected(std::string("its mcp_servers entry isn't a table"));
  }
  return result;
}

}  // namespace corvalen::agents
