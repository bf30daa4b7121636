// Field kinds shared by every module and host program: Text of n, Digits of n
// and Handle. Each is exactly its bytes (no terminator, no length prefix) so a
// caller's field and a module's working field have the same layout, and values
// are copied and compared at their full width.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace frame {

// Common byte operations of the fixed-width kinds.
template <std::size_t N, char Blank> struct FixedField {
  static constexpr std::size_t width = N;
  char bytes[N];

  // Every byte the blank of the kind: spaces for Text, "0" for Digits.
  void clear() { std::memset(bytes, Blank, N); }
  void fill(char c) { std::memset(bytes, c, N); }

  // The value left-aligned, the rest filled with the kind's blank. A value
  // longer than the field is cut at the field's width: callers that must refuse
  // such values check `fits` first.
  void set(std::string_view value) {
    const std::size_t n = std::min(value.size(), N);
    std::memcpy(bytes, value.data(), n);
    std::memset(bytes + n, Blank, N - n);
  }
  static constexpr bool fits(std::string_view value) { return value.size() <= N; }

  std::string_view view() const { return {bytes, N}; }
  std::string str() const { return std::string(bytes, N); }
  char *data() { return bytes; }
  const char *data() const { return bytes; }

  bool operator==(std::string_view other) const { return view() == other; }
  template <char B> bool operator==(const FixedField<N, B> &other) const {
    return std::memcmp(bytes, other.bytes, N) == 0;
  }
  bool isBlank() const {
    return std::all_of(bytes, bytes + N, [](char c) { return c == Blank; });
  }
};

// Text of n: left-aligned, filled with spaces.
template <std::size_t N> struct Text : FixedField<N, ' '> {};

// Digits of n: unsigned, right-aligned with leading zeros.
template <std::size_t N> struct Digits : FixedField<N, '0'> {
  // The digits right-aligned with leading zeros (the last N when longer).
  void set(std::string_view value) {
    if (value.size() > N)
      value.remove_prefix(value.size() - N);
    std::memset(this->bytes, '0', N - value.size());
    std::memcpy(this->bytes + (N - value.size()), value.data(), value.size());
  }
  // The number right-aligned with leading zeros (the low digits when it has
  // more digits than the field).
  void setNumber(std::uint64_t value) {
    for (std::size_t i = N; i-- > 0;) {
      this->bytes[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  }
  // The digits as a number; a byte that is not a digit counts as 0.
  std::uint64_t number() const {
    std::uint64_t value = 0;
    for (char c : this->bytes)
      value = value * 10 + ((c >= '0' && c <= '9') ? static_cast<std::uint64_t>(c - '0') : 0);
    return value;
  }
  bool isZero() const { return this->isBlank(); }
};

// Handle: an ODBC handle value in native byte order, pointer-wide. Kept as
// bytes (no alignment demand) so it can sit anywhere in a record and hold
// spaces before a procedure sets it.
struct Handle {
  unsigned char bytes[sizeof(void *)];

  void *get() const {
    void *value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  void set(void *value) { std::memcpy(bytes, &value, sizeof value); }
  void setZero() { set(nullptr); }
};

// The signed 16-bit result of a module's most recent external call.
using CallStatus = std::int16_t;

// What an entry function returns: its CallStatus, sign-extended to a native
// int. A caller that declares the result 16-bit reads the low half and one
// that declares it int (as COBOL's CALL ... RETURNING does) reads the whole:
// both read the same signed value. Returned as a 16-bit value, the upper half
// of the register was left to chance, and an int caller saw 65535 for -1.
using EntryResult = int;

// Copy between fields of the same width, byte for byte.
template <class To, class From> void copyField(To &to, const From &from) {
  static_assert(sizeof(To) == sizeof(From), "fields of different widths");
  std::memcpy(&to, &from, sizeof(To));
}

static_assert(sizeof(Text<7>) == 7 && alignof(Text<7>) == 1);
static_assert(sizeof(Digits<5>) == 5 && alignof(Digits<5>) == 1);
static_assert(sizeof(Handle) == sizeof(void *) && alignof(Handle) == 1);

} // namespace frame
