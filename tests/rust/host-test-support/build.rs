// The integration tests expand the macros over tests/host-env.json while they
// compile; cargo only knows to rebuild them on a change of it if told.
fn main() {
    println!("cargo:rerun-if-changed=tests/host-env.json");
}
