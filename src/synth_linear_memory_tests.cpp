// Linear-memory tests: module builders whose exports preload the contract's
// memory with fixed patterns, and three families of tests that hand the host
// functions good, malformed and out-of-range slices of that memory.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "emit/template.hpp"
#include "generators.hpp"

namespace kem {
namespace synth_linear_memory_tests {
namespace {

using doc::Function;
using doc::Module;
using emit::ident;
using emit::string_lit;
using emit::u32_suffixed;
using emit::u64_suffixed;
using emit::unsuffixed;
using emit::Value;

// The addresses of the memory pattern, shared by the builders and the tests
// that point into it. Memory is one 64 KiB page: an access reaching
// kMemoryEnd is out of bounds.
constexpr std::uint64_t kMemoryStart = 0;
// Exclusive bound, and also the length each export passes to its opening `memory_fill`; the two
// agree because kMemoryStart is 0.
constexpr std::uint64_t kMemoryEnd = 65536;
// Holds the key characters in "loadmem1", the good value words in "loadmem2" and one repeated byte
// in "loadmem3". 32 entries of 8 bytes fill it exactly, so a 33rd entry falls off the page.
constexpr std::uint64_t kTopBlock = 65280;     // 0xFF00: the last 256 bytes
// "loadmem1" stores the values 100 to 131 here, "loadmem2" 32 words of i64::MAX.
constexpr std::uint64_t kSecondBlock = 65024;  // 0xFE00
// "loadmem2" keeps its key characters here, since good and invalid value words occupy the two
// blocks above.
constexpr std::uint64_t kThirdBlock = 64768;   // 0xFD00
// First word after the slice table: 32 slices of 8 bytes end at 256. "loadmem3" reuses the number
// as the length of its top-block fill, so moving this slot also changes how much of that block is
// filled.
constexpr std::uint64_t kSlicePastEnd = 256;   // "loadmem1": a key slice starting at kMemoryEnd
// The next word, 256 + 8. Its slice has pointer 65528 and length 9, so it ends at 65537.
constexpr std::uint64_t kSliceOverEnd = 264;   // "loadmem1": a key slice running one byte past it

constexpr std::string_view kBuilderPrefix = "wasm_module_calling_";

// Both the builder definitions and the tests that call them get the name here, so the two
// generated parts keep matching.
Value builder_ident(std::string_view host_fn) { return ident(kBuilderPrefix, host_fn); }

// `suffix` brings its own leading underscore. map_new_from_linear_memory has tests in two
// families, and their names stay distinct because the families' suffixes differ.
Value test_ident(std::string_view host_fn, std::string_view suffix) {
    return ident("test_calling_", host_fn, suffix);
}

// What a test expects of the call.
enum class Check { Ok, ValueInvalidInput, WasmIndexBounds, ObjectIndexBounds };

// The generated assertion reads `res`, which the wrappers bind to the result of the contract call,
// so it has to be spliced in after that call.
Code check_statement(Check check) {
    static const Template ok(R"rs(assert!(res.is_ok());)rs");
    static const Template error(R"rs(
        assert!(HostError::result_matches_err(res, (ScErrorType::#type, ScErrorCode::#code)));
    )rs");
    switch (check) {
        case Check::Ok:
            return ok.fill({});
        case Check::ValueInvalidInput:
            return error.fill({{"type", ident("Value")}, {"code", ident("InvalidInput")}});
        case Check::WasmIndexBounds:
            return error.fill({{"type", ident("WasmVm")}, {"code", ident("IndexBounds")}});
        case Check::ObjectIndexBounds:
            return error.fill({{"type", ident("Object")}, {"code", ident("IndexBounds")}});
    }
    // Reached only by a value outside the enumerators; each of them returns above.
    return {};
}

// One test: the family's fixed wrapper around the case's own statements.
struct TestCase {
    std::string_view host_fn;
    std::string_view suffix;
    Code args;  // ends by binding `args`
    Code check;
};

// `wrapper` has to use the placeholders #test, #builder, #args and #check. The test is appended to
// `out`, so the order of calls is the order of tests.
void emit_test(Code& out, const Template& wrapper, const TestCase& c) {
    wrapper.fill(out, {{"test", test_ident(c.host_fn, c.suffix)},
                       {"builder", builder_ident(c.host_fn)},
                       {"args", c.args},
                       {"check", c.check}});
}

// The map of the 32 keys of the memory pattern, as small symbols, key i bound to 100 + i.
Code all_keys_map() {
    // The character sequence must stay the one module_builder writes to memory: '1' is key 0, 'a'
    // is key 6 and 'z' is key 31, which makes key i of the map equal to the bytes that slice i
    // points at. The statements need `host` in scope and leave the map in `m`.
    static const Template map(R"rs(
        let vv: Vec<(Val, Val)> = ('1'..='6').chain('a'..='z').map(|c| SymbolSmall::try_from_str(c.to_string().repeat(8).as_str()).unwrap().to_val()).zip((100..132u32).into_iter().map(|u| U32Val::from(u).to_val())).collect();
        let m = HostMap::from_map(vv, &host).unwrap();
    )rs");
    return map.fill({});
}

// Module builders.

void module_builder(Code& out, std::string_view module_export, const Function& f) {
    // Each export takes the host function's own arguments, clears the page, writes its pattern,
    // then pushes its locals in order and calls the import. Clearing comes first because it would
    // wipe the pattern. A slice word has the length in its upper half and the pointer in its lower
    // half: slice 1 of "loadmem1" is 8 << 32 | 65288 and sits at address 8. The comparison with
    // the symbol constructor runs in the generated Rust; that function needs 'D' because 7 is not
    // a symbol character.
    static const Template builder(R"rs(
        fn #builder() -> Vec<u8> {
            let mut me = ModEmitter::default_with_test_protocol();
            let f0 = me.import_func(#module_export, #function_export, Arity(#n));

            let mut f1 = me.func(Arity(#n), 0);
            f1.i32_const(#start as i32);
            f1.i32_const(0);
            f1.i32_const(#end as i32);
            f1.memory_fill();
            let b: Vec<u8> = ('1'..='6').chain('a'..='z').flat_map(|c| std::iter::repeat(c as u8).take(8)).collect();
            for i in 0..b.len() {
                f1.i32_const((#top + i as u64) as i32);
                f1.i64_const(b[i] as i64);
                f1.i64_store8(0, 0);
            }
            for i in 0..32u64 {
                f1.i32_const((#second + i * 8) as i32);
                f1.i64_const(U32Val::from(i as u32 + 100).to_val().get_payload() as i64);
                f1.i64_store(0, 0);
            }
            for i in 0..32u64 {
                let ptr = #top + 8 * i;
                let len = 8u64;
                let slice = len << 32 | ptr;
                f1.i32_const((#start + i * 8) as i32);
                f1.i64_const(slice as i64);
                f1.i64_store(0, 0);
            }
            {
                let ptr = #end;
                let len = 8u64;
                let slice = len << 32 | ptr;
                f1.i32_const(#past_end as i32);
                f1.i64_const(slice as i64);
                f1.i64_store(0, 0);
            }
            {
                let ptr = #end - 8;
                let len = 9u64;
                let slice = len << 32 | ptr;
                f1.i32_const((#over_end) as i32);
                f1.i64_const(slice as i64);
                f1.i64_store(0, 0);
            }
            for i in 0..#n {
                f1.push(Operand::Local(LocalRef(i)));
            }
            f1.call_func(f0);
            me = f1.finish_and_export("loadmem1");

            let mut f2 = me.func(Arity(#n), 0);
            f2.i32_const(#start as i32);
            f2.i32_const(0);
            f2.i32_const(#end as i32);
            f2.memory_fill();
            for i in 0..32u64 {
                f2.i32_const((#top + i * 8) as i32);
                f2.i64_const(U32Val::from(i as u32 + 100).to_val().get_payload() as i64);
                f2.i64_store(0, 0);
            }
            for i in 0..32u64 {
                f2.i32_const((#second + i * 8) as i32);
                f2.i64_const(i64::MAX);
                f2.i64_store(0, 0);
            }
            let b: Vec<u8> = ('1'..='6').chain('a'..='z').flat_map(|c| std::iter::repeat(c as u8).take(8)).collect();
            for i in 0..b.len() {
                f2.i32_const((#third + i as u64) as i32);
                f2.i64_const(b[i] as i64);
                f2.i64_store8(0, 0);
            }
            for i in 0..32u64 {
                let ptr = #third + 8 * i;
                let len = 8u64;
                let slice = len << 32 | ptr;
                f2.i32_const((#start + i * 8) as i32);
                f2.i64_const(slice as i64);
                f2.i64_store(0, 0);
            }
            for i in 0..#n {
                f2.push(Operand::Local(LocalRef(i)));
            }
            f2.call_func(f0);
            me = f2.finish_and_export("loadmem2");

            let mut f3 = me.func(Arity(#n), 0);
            f3.i32_const(#start as i32);
            f3.i32_const(0);
            f3.i32_const(#end as i32);
            f3.memory_fill();
            f3.i32_const(#top as i32);
            if #name_literal == "symbol_new_from_linear_memory" {
                f3.i32_const('D' as i32);
            } else {
                f3.i32_const(7);
            }
            f3.i32_const(#past_end as i32);
            f3.memory_fill();
            for i in 0..#n {
                f3.push(Operand::Local(LocalRef(i)));
            }
            f3.call_func(f0);
            me = f3.finish_and_export("loadmem3");
            me.finish()
        }
    )rs");
    // `n` sets the arity of the import and of the exports as well as the number of locals pushed,
    // so the forwarded call matches the import's signature. The import uses `export_name`, while
    // the builder's name and the symbol comparison use `name`, which is what the test tables spell
    // out.
    builder.fill(out, {{"builder", builder_ident(f.name)},
                       {"module_export", string_lit(module_export)},
                       {"function_export", string_lit(f.export_name)},
                       {"name_literal", string_lit(f.name)},
                       {"n", u32_suffixed(static_cast<std::uint32_t>(f.args.size()))},
                       {"start", u64_suffixed(kMemoryStart)},
                       {"end", u64_suffixed(kMemoryEnd)},
                       {"top", u64_suffixed(kTopBlock)},
                       {"second", u64_suffixed(kSecondBlock)},
                       {"third", u64_suffixed(kThirdBlock)},
                       {"past_end", u64_suffixed(kSlicePastEnd)},
                       {"over_end", u64_suffixed(kSliceOverEnd)}});
}

// Key slices: the host functions that read a table of key slices ("loadmem1").

constexpr std::string_view kMapNew = "map_new_from_linear_memory";
constexpr std::string_view kSymbolIndex = "symbol_index_in_linear_memory";
constexpr std::string_view kMapUnpack = "map_unpack_to_linear_memory";
// The two vector functions take no keys, so they appear in the value-data family alone.
constexpr std::string_view kVecNew = "vec_new_from_linear_memory";
constexpr std::string_view kVecUnpack = "vec_unpack_to_linear_memory";

// Each name listed here needs a branch in key_slice_args, which throws for a name it does not
// know.
constexpr std::string_view kKeySliceFunctions[] = {kMapNew, kSymbolIndex, kMapUnpack};

struct KeySliceKind {
    std::string_view suffix;
    std::uint64_t slices_pos;  // where the table of slices starts
    // The number of entries the host function is told to handle. The bad kinds use 1, so the
    // malformed slice is the sole one in the range.
    std::uint64_t count;
    bool good;
    // Equals the length stated in the bad slice, 8 or 9, so that key and slice agree in length and
    // the memory bound is what remains to fail.
    std::uint64_t bad_key_chars;  // the one key of an unpacked map, when not good
};

// The good row covers the table at 0 to 255. The bad rows each start at a single slot behind it:
// slot 256 describes bytes 65536 to 65543, slot 264 bytes 65528 to 65536.
constexpr KeySliceKind kKeySliceKinds[] = {
    {"_with_good_slices_ok", kMemoryStart, 32, true, 0},
    {"_with_bad_key_ptr", kSlicePastEnd, 1, false, 8},
    {"_with_bad_key_length", kSliceOverEnd, 1, false, 9},
};

Code key_slice_args(std::string_view host_fn, const KeySliceKind& kind) {
    static const Template map_new(R"rs(
        let args = HostVec::from_vec(vec![U32Val::from(#slices as u32).to_val(), U32Val::from(#vals as u32).to_val(), U32Val::from(#count).to_val()])?;
    )rs");
    // Searches for the same symbol whatever the kind. With good slices it is found; with a bad one
    // the lookup is expected to fail on the slice itself.
    static const Template symbol_index(R"rs(
        let args = HostVec::from_vec(vec![SymbolSmall::try_from_str("kkkkkkkk").unwrap().to_val(), U32Val::from(#slices as u32).to_val(), U32Val::from(#count).to_val(),])?;
    )rs");
    // Leaves its map in `m`, as all_keys_map does, so map_unpack can take either one.
    static const Template one_key_map(R"rs(
        let vv: Vec<(Val, Val)> = vec![(SymbolSmall::try_from_str('k'.to_string().repeat(#chars).as_str()).unwrap().to_val(), U32Val::from(999).to_val(),)];
        let m = HostMap::from_map(vv, &host).unwrap();
    )rs");
    static const Template map_unpack(R"rs(
        #map
        let args = HostVec::from_vec(vec![host.add_host_object(m).unwrap().to_val(), U32Val::from(#slices as u32).to_val(), U32Val::from(#vals as u32).to_val(), U32Val::from(#count).to_val()])?;
    )rs");
    const Value slices = u64_suffixed(kind.slices_pos);
    // In "loadmem1" these words are the values a new map reads; for an unpacked map the same block
    // is the destination.
    const Value vals = u64_suffixed(kSecondBlock);
    // Left unsuffixed so that `U32Val::from` settles the literal's type; the positions are u64
    // literals and are cast in the templates instead.
    const Value count = unsuffixed(kind.count);
    if (host_fn == kMapNew) return map_new.fill({{"slices", slices}, {"vals", vals}, {"count", count}});
    if (host_fn == kSymbolIndex) return symbol_index.fill({{"slices", slices}, {"count", count}});
    if (host_fn == kMapUnpack) {
        // The map must have as many entries as `count` says: 32 in the good case, 1 in the bad
        // ones.
        const Code map =
            kind.good ? all_keys_map() : one_key_map.fill({{"chars", unsuffixed(kind.bad_key_chars)}});
        return map_unpack.fill({{"map", map}, {"slices", slices}, {"vals", vals}, {"count", count}});
    }
    // Stops generation when a function is added to the table without a matching argument list
    // here.
    throw std::logic_error("no key-slice arguments for " + std::string(host_fn));
}

// Picks the assertion for one generated test: an exact index for the symbol search, plain success
// for the map functions, a bounds error for any bad slice.
Code key_slice_check(std::string_view host_fn, const KeySliceKind& kind) {
    // "kkkkkkkk" is key 16: '1' to '6' come first, then 'a' to 'j'.
    static const Template found_k(R"rs(
        assert_eq!(res?.get_payload(), U32Val::from(16).to_val().get_payload());
    )rs");
    // Tested before the function name, because the symbol search too must fail on a bad slice
    // instead of returning 16.
    if (!kind.good) return check_statement(Check::WasmIndexBounds);
    if (host_fn == kSymbolIndex) return found_k.fill({});
    return check_statement(Check::Ok);
}

// Val data: the host functions that read or write value words ("loadmem2").

constexpr std::string_view kValDataFunctions[] = {kMapNew, kVecNew, kMapUnpack, kVecUnpack};

// One way of pointing a host function at value words. Only the value range varies; the key slices
// used by the map functions stay good.
struct ValDataKind {
    std::string_view suffix;
    std::uint64_t vals_pos;
    // Sets the count argument except for the map unpack, whose template always asks for 32.
    std::uint64_t count;
    // Read by the map unpack alone: it overruns by shifting the start instead of raising the
    // count.
    bool length_too_long;
    // False keeps both unpack functions out of this kind.
    bool covers_unpack;
    Check check;
};

// The two out-of-range rows differ in where they fail: from 65536 even the first word is outside,
// whereas 33 words from 65280 need 264 bytes and end at 65544, so only the last word is.
constexpr ValDataKind kValDataKinds[] = {
    {"_with_good_val_data_ok", kTopBlock, 32, false, true, Check::Ok},
    // The words at kSecondBlock are i64::MAX, no valid value; unpacking writes
    // words rather than reading them, so it has nothing to reject there.
    {"_with_invalid_vals", kSecondBlock, 32, false, false, Check::ValueInvalidInput},
    {"_with_pos_out_of_range", kMemoryEnd, 32, false, true, Check::WasmIndexBounds},
    {"_with_length_too_long", kTopBlock, 33, true, true, Check::WasmIndexBounds},
};

// Builds the arguments for "loadmem2". In each kind the keys or elements match the requested
// count, so a failure comes from the value range and not from a size mismatch.
Code val_data_args(std::string_view host_fn, const ValDataKind& kind) {
    static const Template map_new(R"rs(
        let args = HostVec::from_vec(vec![U32Val::from(#keys as u32).to_val(), U32Val::from(#vals as u32).to_val(), U32Val::from(#count).to_val()])?;
    )rs");
    static const Template vec_new(R"rs(
        let args = HostVec::from_vec(vec![U32Val::from(#vals as u32).to_val(), U32Val::from(#count).to_val()])?;
    )rs");
    // The map keeps its 32 entries; a range one byte further on runs past the end.
    static const Template map_unpack(R"rs(
        #map
        let args = HostVec::from_vec(vec![host.add_host_object(m).unwrap().to_val(), U32Val::from(#keys as u32).to_val(), U32Val::from(#vals_pos).to_val(), U32Val::from(32).to_val()])?;
    )rs");
    static const Template vals_pos(R"rs(#vals as u32)rs");
    // In Rust `as` binds tighter than `+`, so this is (65280 as u32) + 1 = 65281. With 32 words of
    // 8 bytes the range ends at 65537.
    static const Template vals_pos_one_on(R"rs(#vals as u32 + 1)rs");
    // The vector has as many elements as the count asks for, 100 upwards.
    static const Template vec_unpack(R"rs(
        let vv: Vec<Val> = (100..#values_end).into_iter().map(|u| U32Val::from(u).to_val()).collect();
        let v = HostVec::from_vec(vv).unwrap();
        let args = HostVec::from_vec(vec![host.add_host_object(v).unwrap().to_val(), U32Val::from(#vals as u32).to_val(), U32Val::from(#count).to_val()])?;
    )rs");
    // The slice table of "loadmem2", whose pointers lead to kThirdBlock. The vector functions do
    // not use it.
    const Value keys = u64_suffixed(kMemoryStart);
    const Value vals = u64_suffixed(kind.vals_pos);
    const Value count = unsuffixed(kind.count);
    if (host_fn == kMapNew) return map_new.fill({{"keys", keys}, {"vals", vals}, {"count", count}});
    if (host_fn == kVecNew) return vec_new.fill({{"vals", vals}, {"count", count}});
    if (host_fn == kMapUnpack) {
        // Raising the count to 33 would no longer match the 32-entry map, so the overrun is made
        // by the start position.
        const Template& pos = kind.length_too_long ? vals_pos_one_on : vals_pos;
        const Code map = all_keys_map();
        const Code position = pos.fill({{"vals", vals}});
        return map_unpack.fill({{"map", map}, {"keys", keys}, {"vals_pos", position}});
    }
    if (host_fn == kVecUnpack) {
        // Exclusive end of the element range: a count of 32 gives 100..132, a count of 33 gives
        // 100..133. The u32 suffix fixes the element type for `U32Val::from`.
        const auto values_end = static_cast<std::uint32_t>(100 + kind.count);
        return vec_unpack.fill({{"values_end", u32_suffixed(values_end)}, {"vals", vals}, {"count", count}});
    }
    throw std::logic_error("no value-data arguments for " + std::string(host_fn));
}

// Bytes, strings and symbols copied from or to a byte range ("loadmem3").

struct ByteRangeFunction {
    std::string_view name;
    // Doubles as the variable name in the generated test, and being empty selects the constructor
    // arguments in byte_range_args.
    std::string_view object;  // the object the test builds; empty for the constructors
    std::string_view type;
    std::uint64_t len;  // the length of the range it asks for
    // Consulted by `covers` to decide whether the short-object case applies.
    bool copies_to_memory;
};

// 32 is the longest a symbol may be; 256 takes in the whole top block, which "loadmem3" fills.
constexpr ByteRangeFunction kByteRangeFunctions[] = {
    {"bytes_new_from_linear_memory", "", "", 32, false},
    {"string_new_from_linear_memory", "", "", 32, false},
    {"symbol_new_from_linear_memory", "", "", 32, false},
    {"bytes_copy_from_linear_memory", "bo", "ScBytes", 256, false},
    {"bytes_copy_to_linear_memory", "bo", "ScBytes", 256, true},
    {"string_copy_to_linear_memory", "so", "ScString", 256, true},
    {"symbol_copy_to_linear_memory", "syo", "ScSymbol", 32, true},
};

// ShortObject spoils the object and leaves the memory range good; PastEnd and OverEnd spoil the
// memory range and leave the object long enough.
enum class ByteRange { Good, ShortObject, PastEnd, OverEnd };

struct ByteRangeKind {
    std::string_view suffix;
    ByteRange range;
    Check check;
};

constexpr ByteRangeKind kByteRangeKinds[] = {
    {"_with_good_inputs_ok", ByteRange::Good, Check::Ok},
    // Only a copy into memory reads the object for as long as the range is.
    {"_with_not_enough_bytes", ByteRange::ShortObject, Check::ObjectIndexBounds},
    {"_with_bytes_pos_oob", ByteRange::PastEnd, Check::WasmIndexBounds},
    {"_with_bytes_length_oob", ByteRange::OverEnd, Check::WasmIndexBounds},
};

// Constructors take no object, and bytes_copy_from_linear_memory writes into its object, so the
// short-object case is left with three functions.
bool covers(const ByteRangeKind& kind, const ByteRangeFunction& f) {
    return kind.range != ByteRange::ShortObject || f.copies_to_memory;
}

// Wraps a lone literal as Code, so that it can stand where a filled template is the alternative.
Code single(const Value& v) {
    Code c;
    c.write(v);
    return c;
}

// Where the range starts in memory. The ranges that run over the end start one
// byte after the last `len` bytes of the page; the 256-byte ones name that
// start by the top block, which is exactly those bytes.
Code byte_range_pos(const ByteRangeKind& kind, const ByteRangeFunction& f) {
    // The parentheses matter: the result is spliced in front of `as u32`, which would otherwise
    // apply to the 1 alone. 65281 + 256 ends at 65537.
    static const Template after_top(R"rs((#top + 1))rs");
    // For a length of 32 this gives 65536 - 32 + 1 = 65505, and the range again ends at 65537, one
    // byte too far.
    static const Template after_last(R"rs((#end - #len + 1))rs");
    switch (kind.range) {
        case ByteRange::Good:
        case ByteRange::ShortObject:
            return single(u64_suffixed(kTopBlock));
        case ByteRange::PastEnd:
            return single(u64_suffixed(kMemoryEnd));
        case ByteRange::OverEnd:
            // True for a length of 256. Both templates would give 65281 there; the choice affects
            // only how the expression is written.
            if (f.len == kMemoryEnd - kTopBlock) return after_top.fill({{"top", u64_suffixed(kTopBlock)}});
            return after_last.fill({{"end", u64_suffixed(kMemoryEnd)}, {"len", u64_suffixed(f.len)}});
    }
    return {};
}

Code byte_range_args(const ByteRangeKind& kind, const ByteRangeFunction& f) {
    static const Template constructor(R"rs(
        let args = HostVec::from_vec(vec![U32Val::from(#pos as u32).to_val(), U32Val::from(#len as u32).to_val()])?;
    )rs");
    // The 0 is the offset within the object, so the copy covers object bytes 0 to `len` - 1.
    static const Template copy(R"rs(
        let #object = host.add_host_object(#type::try_from(vec![5; #object_len as usize]).unwrap()).unwrap();
        let args = HostVec::from_vec(vec![#object.to_val(), U32Val::from(0).to_val(), U32Val::from(#pos as u32).to_val(), U32Val::from(#len as u32).to_val()])?;
    )rs");
    // Parenthesised because the template casts the result with `as usize`. A 256-byte range gets a
    // 255-byte object, a 32-byte one gets 31.
    static const Template one_short(R"rs((#len - 1))rs");
    const Value len = u64_suffixed(f.len);
    const Code pos = byte_range_pos(kind, f);
    if (f.object.empty()) return constructor.fill({{"pos", pos}, {"len", len}});
    // Outside the short case the object is exactly as long as the range, so its own bound is met
    // and the memory range decides the result.
    const Code object_len =
        kind.range == ByteRange::ShortObject ? one_short.fill({{"len", len}}) : single(len);
    return copy.fill({{"object", ident(f.object)},
                      {"type", ident(f.type)},
                      {"object_len", object_len},
                      {"pos", pos},
                      {"len", len}});
}

}  // namespace
}  // namespace synth_linear_memory_tests

// Emits one builder per matching function, in the order of the modules and their functions. If the
// root cannot be had, its error is returned and no code is produced.
Result<Code> generate_wasm_module_with_preloaded_linear_memory(const EnvFile& file) {
    using namespace synth_linear_memory_tests;
    const Result<doc::Root>& root = file.root();
    if (!root) return root.error();
    Code out;
    for (const doc::Module& m : root->modules) {
        for (const doc::Function& f : m.functions) {
            // A substring match on `name`. Every host function in the test tables contains it, and
            // a function must pass here for its tests to find their builder.
            if (f.name.find("_linear_memory") != std::string::npos) module_builder(out, m.export_name, f);
        }
    }
    return out;
}

// Takes no input: names and cases come from the tables above, so the tests compile only together
// with builders generated for the same function names. Three kinds times three functions give 9
// tests.
Result<Code> generate_tests_for_malformed_key_slices() {
    using namespace synth_linear_memory_tests;
    // The spliced statements bind `args` to a host vector, which the next line shadows with its
    // object handle. Setup steps use `?` and end the test on failure, while the call's result
    // stays in `res` for the check.
    static const Template wrapper(R"rs(
        #[test]
        fn #test() -> Result<(), HostError> {
            let wasm = #builder();
            let host = observe_host!(Host::test_host_with_recording_footprint());
            let contract_id_obj = host.register_test_contract_wasm(wasm.as_slice());
            #args
            let args = host.add_host_object(args)?;
            let res = host.call(contract_id_obj, Symbol::try_from_small_str("loadmem1")?, args,);
            #check
            Ok(())
        }
    )rs");
    Code out;
    for (const KeySliceKind& kind : kKeySliceKinds) {
        for (std::string_view host_fn : kKeySliceFunctions) {
            emit_test(out, wrapper,
                      {host_fn, kind.suffix, key_slice_args(host_fn, kind), key_slice_check(host_fn, kind)});
        }
    }
    return out;
}

Result<Code> generate_tests_for_malformed_val_data() {
    using namespace synth_linear_memory_tests;
    // Calls "loadmem2", where kTopBlock holds valid words and kSecondBlock invalid ones; with
    // another export the positions in kValDataKinds would point at different data.
    static const Template wrapper(R"rs(
        #[test]
        fn #test() -> Result<(), HostError> {
            let wasm = #builder();
            let host = observe_host!(Host::test_host_with_recording_footprint());
            host.enable_debug()?;
            let contract_id_obj = host.register_test_contract_wasm(wasm.as_slice());
            #args
            let args = host.add_host_object(args)?;
            let res = host.call(contract_id_obj, Symbol::try_from_small_str("loadmem2")?, args,);
            #check
            Ok(())
        }
    )rs");
    Code out;
    for (const ValDataKind& kind : kValDataKinds) {
        for (std::string_view host_fn : kValDataFunctions) {
            // Skipping the unpack pair for the invalid-value kind leaves 14 tests: 4 + 2 + 4 + 4.
            if (!kind.covers_unpack && (host_fn == kMapUnpack || host_fn == kVecUnpack)) continue;
            emit_test(out, wrapper,
                      {host_fn, kind.suffix, val_data_args(host_fn, kind), check_statement(kind.check)});
        }
    }
    return out;
}

Result<Code> generate_tests_for_bytes() {
    using namespace synth_linear_memory_tests;
    // Calls "loadmem3", the export that writes neither slices nor value words, just a run of equal
    // bytes in the top block.
    static const Template wrapper(R"rs(
        #[test]
        fn #test() -> Result<(), HostError> {
            let wasm = #builder();
            let host = observe_host!(Host::test_host_with_recording_footprint());
            host.enable_debug()?;
            let contract_id_obj = host.register_test_contract_wasm(wasm.as_slice());
            #args
            let args = host.add_host_object(args)?;
            let res = host.call(contract_id_obj, Symbol::try_from_small_str("loadmem3")?, args,);
            #check
            Ok(())
        }
    )rs");
    Code out;
    for (const ByteRangeKind& kind : kByteRangeKinds) {
        for (const ByteRangeFunction& f : kByteRangeFunctions) {
            // Good, past-end and over-end ranges apply to all seven functions and the short object
            // to three, which gives 24 tests.
            if (!covers(kind, f)) continue;
            emit_test(out, wrapper,
                      {f.name, kind.suffix, byte_range_args(kind, f), check_statement(kind.check)});
        }
    }
    return out;
}

}  // namespace kem
