#pragma once
// A non-owning view of characters: the argument type of every text parser.

#include <boost/utility/string_view.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

class StringView : public boost::string_view {
 public:
  StringView() noexcept = default;
  StringView(const char* data, std::size_t length) noexcept : boost::string_view(data, length) {}
  StringView(const char* text) noexcept : boost::string_view(text, text ? std::strlen(text) : 0) {}
  StringView(const std::string& text) noexcept : boost::string_view(text.data(), text.size()) {}
  StringView(boost::string_view view) noexcept : boost::string_view(view) {}
  StringView(std::string_view view) noexcept : boost::string_view(view.data(), view.size()) {}

  StringView substr(size_type start, size_type count = npos) const {
    return StringView(boost::string_view::substr(start, count));
  }
  std::string str() const { return std::string(data(), size()); }
  operator std::string_view() const noexcept { return std::string_view(data(), size()); }
};

// The 32-bit hash_range combine over the characters, seed 0: unordered maps
// keyed by views place their keys with it.
std::uint32_t hash_value(const StringView& view) noexcept;

template <>
struct std::hash<StringView> {
  std::size_t operator()(const StringView& view) const noexcept { return hash_value(view); }
};

// The hash of every name-keyed map (children, attributes, aliases, factory
// names). Transparent, so a map keyed by std::string is searched with a view
// without building a string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(const StringView& view) const noexcept { return hash_value(view); }
  std::size_t operator()(const std::string& text) const noexcept { return hash_value(StringView(text)); }
  std::size_t operator()(const char* text) const noexcept { return hash_value(StringView(text)); }
};
