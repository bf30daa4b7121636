// A small JSON value for the program's machine-readable output: objects keep
// their keys in the order they were set, so the output reads like the report.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ledger {

// Holds one Kind at a time: a Bool or Number keeps its JSON text ready in scalar_, a String keeps
// its raw text, an Array uses items_ and an Object uses members_; write() reads only the part that
// matches kind_.
class Json {
public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool value) : kind_(Kind::Bool), scalar_(value ? "true" : "false") {}
  Json(int value) : Json(static_cast<long long>(value)) {}
  Json(long value) : Json(static_cast<long long>(value)) {}
  // The number is stored as its decimal text, so write() copies it out unquoted: Json(42) keeps
  // "42".
  Json(long long value) : kind_(Kind::Number), scalar_(std::to_string(value)) {}
  Json(std::string value) : kind_(Kind::String), scalar_(std::move(value)) {}
  Json(const char *value) : kind_(Kind::String), scalar_(value) {}

  static Json object() {
    Json j;
    j.kind_ = Kind::Object;
    return j;
  }
  static Json array() {
    Json j;
    j.kind_ = Kind::Array;
    return j;
  }

  // A key already present keeps its first position and only takes the new value, so each key
  // appears once, where it was first set; the search is linear.
  Json &set(const std::string &key, Json value) {
    for (auto &member : members_)
      if (member.first == key) {
        member.second = std::move(value);
        return *this;
      }
    members_.emplace_back(key, std::move(value));
    return *this;
  }
  Json &push(Json value) {
    items_.push_back(std::move(value));
    return *this;
  }
  // A Null, Bool, Number or String value has neither items nor members, so it counts as empty.
  bool empty() const { return items_.empty() && members_.empty(); }

  std::string dump() const {
    std::string out;
    write(out);
    return out;
  }

private:
  // Escapes the quote, the backslash and control bytes below 0x20; bytes from 0x20 up, including
  // 0x80 and above, are copied unchanged.
  static void quote(std::string &out, const std::string &s) {
    out += '"';
    for (unsigned char c : s) {
      switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          static const char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
      }
    }
    out += '"';
  }

  // Appends to out recursively, with no whitespace between items or members.
  void write(std::string &out) const {
    switch (kind_) {
    case Kind::Null:
      out += "null";
      break;
    case Kind::Bool:
    case Kind::Number:
      out += scalar_;
      break;
    case Kind::String:
      quote(out, scalar_);
      break;
    case Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i > 0)
          out += ',';
        items_[i].write(out);
      }
      out += ']';
      break;
    case Kind::Object:
      out += '{';
      for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i > 0)
          out += ',';
        quote(out, members_[i].first);
        out += ':';
        members_[i].second.write(out);
      }
      out += '}';
      break;
    }
  }

  Kind kind_ = Kind::Null;
  std::string scalar_;
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
};

} // namespace ledger
