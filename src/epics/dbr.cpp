/*
 * Translates between gdd values and the byte layouts of Channel Access DBR types. A type number
 * splits into a value type and a form, and the form decides which header precedes the elements. On
 * the way out, prototype gives the gdd to be filled and encode turns it into header, elements and
 * padding; on the way in, decode checks the payload's length and fills a gdd from plain values.
 * header_size and encode describe the same layout twice and have to change together.
 */
#include "epics/dbr.h"

#include <cstring>

#include "epics/caProtocol.h"

namespace dbr {

namespace {

void zeros(std::string& out, std::size_t n) { out.append(n, '\0'); }

// A text in a fixed field, cut so that the terminating zero fits.
void put_text(std::string& out, const std::string& text, std::size_t field) {
  const std::size_t n = std::min(text.size(), field - 1);
  out.append(text.data(), n);
  zeros(out, field - n);
}

// Number of limits in the GR (6) and CTRL (8) forms.
std::size_t limit_count(Form f) { return f == Form::gr ? 6 : f == Form::ctrl ? 8 : 0; }

}  // namespace

aitEnum ait_type(std::uint16_t type) {
  switch (value_type(type)) {
    case STRING: return aitEnumFixedString;
    case SHORT: return aitEnumInt16;
    case FLOAT: return aitEnumFloat32;
    case ENUM: return aitEnumEnum16;
    case CHAR: return aitEnumUint8;
    case LONG: return aitEnumInt32;
    default: return aitEnumFloat64;
  }
}

// Unsigned types share the code of the signed type of the same width, so an unsigned 16-bit 65535
// goes out as SHORT -1. A container or an untyped gdd has no code and gives -1.
int native_type(aitEnum type) {
  switch (type) {
    case aitEnumInt8:
    case aitEnumUint8: return CHAR;
    case aitEnumInt16:
    case aitEnumUint16: return SHORT;
    case aitEnumEnum16: return ENUM;
    case aitEnumInt32:
    case aitEnumUint32: return LONG;
    case aitEnumFloat32: return FLOAT;
    case aitEnumFloat64: return DOUBLE;
    case aitEnumFixedString:
    case aitEnumString: return STRING;
    default: return -1;
  }
}

std::size_t element_size(std::uint16_t type) {
  switch (value_type(type)) {
    case STRING: return kStringSize;
    case SHORT:
    case ENUM: return 2;
    case CHAR: return 1;
    case FLOAT:
    case LONG: return 4;
    default: return 8;
  }
}

std::size_t header_size(std::uint16_t type) {
  const std::uint16_t v = value_type(type);
  switch (form(type)) {
    case Form::plain: return 0;
    case Form::sts: return v == CHAR ? 5 : v == DOUBLE ? 8 : 4;
    case Form::time: {
      // The pad brings the value to its place after 4 bytes of status and 8 of time stamp: a
      // DOUBLE starts at 12 + 4 = 16, a CHAR at 12 + 3 = 15.
      const std::size_t pad = v == SHORT || v == ENUM ? 2 : v == CHAR ? 3 : v == DOUBLE ? 4 : 0;
      return 12 + pad;
    }
    case Form::gr:
    case Form::ctrl: {
      const std::size_t limits = limit_count(form(type));
      switch (v) {
        case STRING: return 4;
        case ENUM: return 4 + 2 + 16 * 26;
        case SHORT: return 4 + kUnitsSize + limits * 2;
        // Each limit takes one byte here, and one pad byte follows them.
        case CHAR: return 4 + kUnitsSize + limits + 1;
        case LONG: return 4 + kUnitsSize + limits * 4;
        case FLOAT: return 4 + 4 + kUnitsSize + limits * 4;
        default: return 4 + 4 + kUnitsSize + limits * 8;
      }
    }
  }
  return 0;
}

std::size_t payload_size(std::uint16_t type, std::uint32_t count) {
  // The count is widened before the multiplication, so that a large count does not wrap at 32
  // bits.
  return padded(header_size(type) + static_cast<std::size_t>(count) * element_size(type));
}

gdd prototype(std::uint16_t type, std::uint32_t count) {
  gdd proto = gdd::container(0);
  gdd value(gdd_app::value, ait_type(type), count == 1 ? 0 : 1);
  // A count of 0 leaves an array with no bound, which smartCopy then sizes from its source; a
  // count of 1 gives a scalar.
  if (count != 1) value.setBound(0, 0, count);
  proto.add(std::move(value));
  const Form f = form(type);
  const std::uint16_t v = value_type(type);
  if ((f == Form::gr || f == Form::ctrl) && v != STRING && v != ENUM) {
    proto.add(gdd(gdd_app::units, aitEnumString));
    if (v == FLOAT || v == DOUBLE) proto.add(gdd(gdd_app::precision, aitEnumInt16));
  }
  return proto;
}

std::uint32_t count_of(const gdd& filled) {
  const gdd* value = filled.isContainer() ? filled.member(gdd_app::value) : &filled;
  return value ? value->elementCount() : 0;
}

void encode(std::uint16_t type, const gdd& filled, std::string& out) {
  const std::size_t start = out.size();
  const gdd* value = filled.isContainer() ? filled.member(gdd_app::value) : &filled;
  static const gdd empty;
  // A container without a value member still gets a complete header, written from the empty gdd.
  if (!value) value = &empty;
  const Form f = form(type);
  const std::uint16_t v = value_type(type);
  if (f != Form::plain) {
    ca::append16(out, value->getStat());
    ca::append16(out, value->getSevr());
  }
  switch (f) {
    case Form::plain: break;
    // The 4 bytes of status and severity are out already, so a DOUBLE adds 8 - 4 = 4 zeros and a
    // SHORT none.
    case Form::sts: zeros(out, header_size(type) - 4); break;
    case Form::time:
      ca::append32(out, value->getTimeStamp().secPastEpoch);
      ca::append32(out, value->getTimeStamp().nsec);
      zeros(out, header_size(type) - 12);
      break;
    case Form::gr:
    case Form::ctrl: {
      if (v == STRING) break;
      if (v == ENUM) {
        // The zeros cover the 2-byte string count and 16 texts of 26 bytes: 418 bytes.
        zeros(out, header_size(type) - 4);  // no strings
        break;
      }
      std::string units;
      // Without a units member the text stays empty and the field goes out as zeros.
      if (const gdd* u = filled.isContainer() ? filled.member(gdd_app::units) : nullptr) u->get(units);
      if (v == FLOAT || v == DOUBLE) {
        std::int16_t precision = 0;
        if (const gdd* p = filled.isContainer() ? filled.member(gdd_app::precision) : nullptr) p->get(precision);
        ca::append16(out, static_cast<std::uint16_t>(precision));
        zeros(out, 2);
      }
      put_text(out, units, kUnitsSize);
      // The limits go out as zeros. What is left of the header is measured from start, because out
      // may hold earlier data.
      zeros(out, header_size(type) - (out.size() - start));
      break;
    }
  }
  const std::uint32_t n = value->elementCount();
  // Each element is converted to the requested type, whatever type the gdd holds. One that cannot
  // be converted goes out as 0 or an empty text, because get clears its result before it fails.
  for (std::uint32_t i = 0; i < n; ++i) {
    switch (v) {
      case STRING: {
        std::string text;
        value->get(text, i);
        put_text(out, text, kStringSize);
        break;
      }
      case SHORT: {
        std::int16_t x = 0;
        value->get(x, i);
        ca::append16(out, static_cast<std::uint16_t>(x));
        break;
      }
      case ENUM: {
        std::uint16_t x = 0;
        value->get(x, i);
        ca::append16(out, x);
        break;
      }
      case CHAR: {
        std::uint8_t x = 0;
        value->get(x, i);
        out.push_back(static_cast<char>(x));
        break;
      }
      case LONG: {
        std::int32_t x = 0;
        value->get(x, i);
        ca::append32(out, static_cast<std::uint32_t>(x));
        break;
      }
      case FLOAT: {
        float x = 0;
        value->get(x, i);
        std::uint32_t bits;
        std::memcpy(&bits, &x, 4);
        ca::append32(out, bits);
        break;
      }
      default: {
        double x = 0;
        value->get(x, i);
        std::uint64_t bits;
        std::memcpy(&bits, &x, 8);
        ca::append64(out, bits);
        break;
      }
    }
  }
  // Padding counts from start, not from the beginning of out, so the appended part has the length
  // payload_size gives for the same element count.
  zeros(out, padded(out.size() - start) - (out.size() - start));
}

bool fits(std::uint16_t type, std::uint32_t count, std::size_t size) {
  // Besides refusing empty writes, this keeps count - 1 below from wrapping.
  if (count == 0) return false;
  const std::uint64_t element = element_size(type);
  // Clients send the last text of a string write only up to its zero.
  if (value_type(type) == STRING) return (count - 1) * element < size;
  return count * element <= size;
}

bool decode(std::uint16_t type, std::uint32_t count, const unsigned char* data, std::size_t size, gdd& out) {
  // Only plain types are taken, so type is its own value type and the switch below can use it
  // directly.
  if (type > DOUBLE) return false;
  // This has to come before the vectors are sized: it bounds the client's count by the bytes that
  // really arrived.
  if (!fits(type, count, size)) return false;
  const std::size_t element = element_size(type);
  const bool array = count > 1;
  // sample only carries the element type; its value is not used. A single element is stored as a
  // scalar, more as an array.
  auto fill = [&](auto sample, auto read) {
    using T = decltype(sample);
    std::vector<T> values(count);
    for (std::uint32_t i = 0; i < count; ++i) values[i] = read(data + i * element);
    if (array)
      out.putArray(values.data(), values.size());
    else
      out.put(values[0]);
  };
  switch (type) {
    case STRING: {
      std::vector<std::string> texts(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        const char* at = reinterpret_cast<const char*>(data + i * element);
        // A text ends at its zero, its field's end or the payload's end, whichever comes first.
        // The subtraction cannot wrap, because fits has shown that the last text starts inside the
        // payload.
        texts[i].assign(at, strnlen(at, std::min(kStringSize, size - i * element)));
      }
      if (array)
        out.putArray(texts.data(), texts.size());
      else
        out.put(texts[0]);
      break;
    }
    case SHORT: fill(std::int16_t{}, [](const unsigned char* p) { return static_cast<std::int16_t>(ca::read16(p)); }); break;
    case ENUM: fill(std::uint16_t{}, [](const unsigned char* p) { return ca::read16(p); }); break;
    case CHAR: fill(std::uint8_t{}, [](const unsigned char* p) { return *p; }); break;
    case LONG: fill(std::int32_t{}, [](const unsigned char* p) { return static_cast<std::int32_t>(ca::read32(p)); }); break;
    case FLOAT:
      fill(float{}, [](const unsigned char* p) {
        const std::uint32_t bits = ca::read32(p);
        float x;
        std::memcpy(&x, &bits, 4);
        return x;
      });
      break;
    default:
      fill(double{}, [](const unsigned char* p) {
        // The high 32-bit word comes first.
        const std::uint64_t bits = static_cast<std::uint64_t>(ca::read32(p)) << 32 | ca::read32(p + 4);
        double x;
        std::memcpy(&x, &bits, 8);
        return x;
      });
      break;
  }
  // The tag lets smartCopy and member find this gdd as the value inside a container.
  out.setApplicationType(gdd_app::value);
  return true;
}

}  // namespace dbr
