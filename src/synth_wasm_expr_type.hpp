// The type model behind the expression enums: names, constants, subtypes and
// the synthetic functions that stand beside the host functions.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "emit/code.hpp"
#include "records.hpp"

namespace kem::synth_wasm_expr_type {

// `Expr` + the type name; aborts naming the text when that is no identifier.
emit::Value expr_enum_name(std::string_view type);

// The type of the constant a value of `type` can be written as, if it has one.
std::optional<std::string_view> type_const_expr_type(std::string_view type);

// An expression of `subtype` may stand where `supertype` is wanted.
struct SubtypePair {
    std::string_view supertype;
    std::string_view subtype;
};
inline constexpr std::array<SubtypePair, 28> kSubtypes = {{
    {"Val", "Bool"},
    {"Val", "Void"},
    {"Val", "I32Val"},
    {"Val", "U32Val"},
    {"Val", "Error"},
    {"Val", "Symbol"},
    {"Symbol", "SymbolObject"},
    {"Val", "U64Val"},
    {"U64Val", "U64Object"},
    {"Val", "I64Val"},
    {"I64Val", "I64Object"},
    {"Val", "U128Val"},
    {"U128Val", "U128Object"},
    {"Val", "I128Val"},
    {"I128Val", "I128Object"},
    {"Val", "U256Val"},
    {"U256Val", "U256Object"},
    {"Val", "I256Val"},
    {"I256Val", "I256Object"},
    {"Val", "TimepointVal"},
    {"TimepointVal", "TimepointObject"},
    {"Val", "DurationVal"},
    {"DurationVal", "DurationObject"},
    {"Val", "MapObject"},
    {"Val", "VecObject"},
    {"Val", "BytesObject"},
    {"Val", "StringObject"},
    {"Val", "AddressObject"},
}};

// `existing_or_sub_expr(index: u8, x: type)`: reuse a local of the type, or build one.
Function synthesize_existing_or_sub_expr_function(std::string_view type);
// `<type>_const(x: <constant type>)`, for a type that has a constant type.
std::optional<Function> synthesize_const_expr_function(std::string_view type);

// Classification looks at name and arity alone, so host functions from the
// file that look like synthetic ones are generated as those.
bool is_const_expr_fn(const Function& f);
bool is_existing_or_sub_fn(const Function& f);

}  // namespace kem::synth_wasm_expr_type
