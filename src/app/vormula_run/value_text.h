#pragma once
// How vormula-run writes a script value: one line of UTF-8 that tests and
// users compare, so the form stays fixed.
//   Integer   decimal
//   Real      the shortest text that reads back as the same number, with
//             ".0" after a whole number
//   String    in double quotes; \n \t \" \\ escaped, other control units \xHH
//   Array     {v1, v2}, an empty slot written null
//   Hash      {tag: v, ...} in tag order
//   Structure Type{member: v, ...} in declaration order (parent first)
//   Reference its target; an unbound one null
// Anything else is written <TypeName>. Values nested deeper than a fixed
// limit (a chain of references back into itself) are written "...".

#include <string>

class EVSObject;

namespace vormula_run {

std::string ValueText(EVSObject* value);

}  // namespace vormula_run
