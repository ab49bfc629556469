/*
 * Builds one new magic record from one old record. It copies four byte fields, five counted texts
 * and one block, and the new record must arrive zeroed, since the Cleared1 bytes are never
 * written.
 */
#include "update/formats/magic_records.h"

void ConvertMagicRecord(const uint8_t* o, uint8_t* n) {
  using Old = OldMagicRecord;
  using New = MagicRecord;
  const uint8_t* end = o + Old::Size;
  CopyBytes(n, New::Byte1, o, Old::Byte1);
  CopyBytes(n, New::Byte2, o, Old::Byte2);
  CopyBytes(n, New::Byte3, o, Old::Byte3);
  CopyBytes(n, New::Byte4, o, Old::Byte4);
  // The texts are bounded by `end`, so an oversized length byte never reads past the old record.
  CopyText(n, New::Text1, o, Old::Text1, end);
  CopyText(n, New::Text2, o, Old::Text2, end);
  CopyText(n, New::Text3, o, Old::Text3, end);
  CopyText(n, New::Text4, o, Old::Text4, end);
  CopyText(n, New::Text5, o, Old::Text5, end);
  CopyBytes(n, New::Block1, o, Old::Block1);
  // The 40 bytes of Cleared1 are not read; the new ones stay zero.
}
