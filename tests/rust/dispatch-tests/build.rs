// The macros read the interface files while this crate compiles; cargo only
// knows to rebuild on a change of them if told.
fn main() {
    println!("cargo:rerun-if-changed=../../../examples/demo/env.json");
    println!("cargo:rerun-if-changed=tests/chosen-twice.json");
}
