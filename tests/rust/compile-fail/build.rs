// The snippets must be compiled by the rustc that built the macro library, the
// one cargo runs for this package.
fn main() {
    let rustc = std::env::var("RUSTC").unwrap_or_else(|_| "rustc".to_string());
    println!("cargo:rustc-env=KEM_RUSTC={}", rustc);
    println!("cargo:rerun-if-env-changed=RUSTC");
}
