//! The `kavrin-env-macros` command as cargo builds it: the C++ command of
//! `cli/main.cpp`, compiled by build.rs, called with this process's arguments.

use std::ffi::CString;
use std::os::raw::{c_char, c_int};
use std::os::unix::ffi::OsStringExt;

extern "C" {
    fn kem_cli_main(argc: c_int, argv: *mut *mut c_char) -> c_int;
}

fn main() {
    // Arguments of a Unix process are NUL-terminated strings: none holds a NUL.
    let args: Vec<CString> =
        std::env::args_os().map(|a| CString::new(a.into_vec()).expect("an argument without NUL bytes")).collect();
    let mut argv: Vec<*mut c_char> = args.iter().map(|a| a.as_ptr() as *mut c_char).collect();
    argv.push(std::ptr::null_mut());
    let argc = c_int::try_from(args.len()).expect("fewer arguments than c_int holds");
    // The strings outlive the call; the command only reads them.
    let status = unsafe { kem_cli_main(argc, argv.as_mut_ptr()) };
    std::process::exit(status);
}
