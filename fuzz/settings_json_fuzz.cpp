// Any bytes as a settings file: never a crash, and whatever is accepted is written back in a form
// that reads back to the same mapping and is written again byte for byte the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/settings_json.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n%.*s\n", what, int(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto parsed = settings_json::parse(bytes);
  if (!parsed) return 0;
  if (!parsed->is_object()) fail("accepted a top level that is not an object", bytes);

  for (const std::string_view eol : {std::string_view("\n"), std::string_view("\r\n")}) {
    const std::string written = settings_json::dump(*parsed, eol);
    const auto reread = settings_json::parse(written);
    if (!reread) fail("its own output is refused", written);
    if (*reread != *parsed) fail("reads back as another mapping", written);
    if (settings_json::dump(*reread, eol) != written) fail("written differently the second time", written);
  }
  // What the interval entry would show for each member.
  for (const auto& [name, value] : parsed->items()) (void)settings_json::to_entry_text(value);
  return 0;
}
