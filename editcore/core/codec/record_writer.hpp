#pragma once

#include <string>
#include <vector>

#include "editcore/core/codec/member_table.hpp"
#include "editcore/core/json/value.hpp"
#include "editcore/core/model/project.hpp"

// The written forms of every document record, from its member table (member_table.hpp):
//   - canonical text (write_canonical, write_record<Order::declaration>): compact, members in declaration
//     order, optional members left out while absent, the project's defaulted collections left out while
//     empty; request fingerprints are computed from it;
//   - snapshot text (write_record<Order::sorted>): the same members in ascending byte order of the key at
//     every depth, exactly the text json::print gives for the snapshot value;
//   - snapshot value (to_value): the same members as a json::Value, whose objects print with sorted keys.
// Writing cannot fail. Floats print in the shortest round-trip form ("64.0"); a float that is not finite
// prints as null. T is one of the records TESSARY_DOCUMENT_RECORDS lists (document_tables.hpp).
namespace tessary::codec {

// A list of records as an array of their snapshot objects, in list order.
template <class T> [[nodiscard]] json::Value list_to_value(const std::vector<T>& records) {
    return ListForm<RecordForm<T>>::value(records);
}

[[nodiscard]] inline json::Value overlays_to_value(const std::vector<timeline::Overlay>& overlays) {
    return list_to_value(overlays);
}

// The whole project in canonical text.
[[nodiscard]] std::string to_canonical_json(const timeline::Project& project);

}  // namespace tessary::codec
