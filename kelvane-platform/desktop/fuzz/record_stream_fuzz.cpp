// What the X server sends the recording's data connection is outside input: under a flood of the
// requests it records, the server garbles it. Framing it, in reads of any size, must never reach
// past the bytes read, hand on an element that does not lie inside them, or keep more than came;
// and the fields the recording reads of a request, in either form, lie inside the request.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../src/screen_watch/record_stream.hpp"

using namespace kelvane::platform::shell;

namespace {

struct Check {
  std::vector<uint8_t> const* unread;
};

void take(void* context, record_stream::Datum const& datum) {
  std::vector<uint8_t> const& unread = *static_cast<Check*>(context)->unread;
  uint8_t const* const begin = unread.data();
  uint8_t const* const end = begin + unread.size();
  if (!datum.data.empty() && (datum.data.data() < begin || datum.data.data() + datum.data.size() > end)) std::abort();
  record_stream::Request const request = record_stream::request_of(datum);
  static volatile uint32_t read_sink = 0;  // keeps the reads made
  for (std::size_t offset = 0; offset < 48; ++offset)
    read_sink = read_sink + record_stream::card8_field(request, offset).value_or(0) +
                record_stream::card32_field(request, offset).value_or(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes: the sequence of the enabling request's low byte, and how long each read is.
  uint16_t const sequence = data[0];
  std::size_t const read = std::size_t{data[1]} + 1;
  std::vector<uint8_t> unread;
  Check check{&unread};
  record_stream::Taker const taker{take, &check};
  std::size_t came = 0;
  for (std::size_t at = 2; at < size; at += read) {
    std::size_t const n = std::min(read, size - at);
    unread.insert(unread.end(), data + at, data + at + n);
    came += n;
    if (!record_stream::frame(unread, sequence, taker)) return 0;
    if (unread.size() > came) std::abort();
  }
  return 0;
}
