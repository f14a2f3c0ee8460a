#include "editcore/agent/parse/value.hpp"

namespace tessary::parse {

bool operator==(const Member& a, const Member& b) { return a.first == b.first && a.second == b.second; }
bool operator==(const Object& a, const Object& b) { return a.members == b.members; }
bool operator==(const Value& a, const Value& b) { return a.data == b.data; }

}  // namespace tessary::parse
