// The macros read env.json while this crate compiles; cargo only knows to
// rebuild on a change of it if told.
fn main() {
    println!("cargo:rerun-if-changed=env.json");
}
