// The build step that every build script of the repository includes, with
// its own tests; compiled here as the build scripts compile it.
#[allow(dead_code)]
#[path = "../../rust/build_core.rs"]
mod build_core;
