#include "std/json_scan.h"

namespace x2x {

namespace {

// A character after an odd run of backslashes is escaped and never counts as
// structure; after an even run the backslashes escape each other, so a string
// that ends in an escaped backslash still closes. The state is carried along
// the scan, so a long run costs one step per character, not one per pair.
class Escapes {
 public:
  // Whether the character is escaped; call once per character, in order.
  bool escaped(char c) {
    if (pending_) {
      pending_ = false;
      return true;
    }
    pending_ = c == '\\';
    return false;
  }

 private:
  bool pending_ = false;
};

bool blank(StringView piece) {
  for (char c : piece) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

}  // namespace

StringView unquote(StringView text) {
  std::size_t open = StringView::npos;
  Escapes escapes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (escapes.escaped(text[i]) || text[i] != '"') continue;
    if (open == StringView::npos) {
      open = i;
    } else {
      return text.substr(open + 1, i - open - 1);
    }
  }
  return StringView();
}

void json_array_for_each(StringView text, const std::function<void(StringView)>& element) {
  if (!element) throw std::bad_function_call();
  std::size_t open = text.find('[');
  if (open == StringView::npos) return;
  std::size_t start = open + 1;
  bool first = true;
  bool in_string = false;
  int depth = 0;
  Escapes escapes;
  for (std::size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (escapes.escaped(c)) continue;
    if (c == '"') {
      in_string = !in_string;
      continue;
    }
    if (in_string) continue;
    if (depth == 0 && (c == ',' || c == ']')) {
      StringView piece = text.substr(start, i - start);
      // "[]" and "[ ]" hold no element; "[1,]" ends with an empty one.
      if (!(first && c == ']' && blank(piece))) element(piece);
      first = false;
      start = i + 1;
      in_string = false;
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (c == '}' && depth == 0) return;
      --depth;
    }
  }
}

void json_object_for_each(StringView text, const std::function<void(StringView, StringView)>& member) {
  if (!member) throw std::bad_function_call();
  std::size_t open = text.find('{');
  if (open == StringView::npos) return;
  std::size_t start = open + 1;
  std::size_t key_end = start;
  std::size_t value_start = start;
  bool first = true;
  bool in_string = false;
  int depth = 0;
  Escapes escapes;
  for (std::size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (escapes.escaped(c)) continue;
    if (c == '"') {
      in_string = !in_string;
      continue;
    }
    if (in_string) continue;
    if (depth == 0 && c == ':') {
      key_end = i;
      value_start = i + 1;
      continue;
    }
    if (depth == 0 && (c == ',' || c == '}')) {
      StringView piece = text.substr(start, i - start);
      if (!(first && c == '}' && blank(piece))) {
        // A member without ":" keeps the previous member's value start; its
        // key and value carry no meaning but stay inside the text.
        StringView key = key_end > start ? unquote(text.substr(start, key_end - start)) : StringView();
        StringView value = text.substr(value_start, i - value_start);
        member(key, value);
      }
      first = false;
      start = i + 1;
      in_string = false;
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (c == ']' && depth == 0) return;
      --depth;
    }
  }
}

}  // namespace x2x
