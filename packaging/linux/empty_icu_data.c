// ICU's data library with no data in it, in place of Debian's libicudata (31 MB, the largest file of
// the single-file package): Qt links ICU for collation, legacy text encodings and time-zone names,
// and the program asks for none of them. ICU calls that would need data fail softly, and Qt falls
// back to its own tables. The layout is ICU's common data with an empty table of contents.
#include <unicode/udata.h>
#include <unicode/utypes.h>

struct empty_common_data {
  uint16_t header_size;
  uint8_t magic1, magic2;
  UDataInfo info;
  uint8_t padding[8];
  uint32_t count, reserved;
  uint32_t toc[4];
};

U_CAPI const struct empty_common_data U_ICUDATA_ENTRY_POINT = {
    32,
    0xda,
    0x27,
    {sizeof(UDataInfo),
     0,
     U_IS_BIG_ENDIAN,
     U_CHARSET_FAMILY,
     sizeof(UChar),
     0,
     {'T', 'o', 'C', 'P'},
     {1, 0, 0, 0},
     {0, 0, 0, 0}},
    {0},
    0,
    0,
    {0, 0, 0, 0},
};
