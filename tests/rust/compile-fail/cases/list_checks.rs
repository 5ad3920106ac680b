// A check of the host-function list that fails is one error, at the path
// literal: the list macro's callers, and their callbacks, add none of their
// own. (A crate has one list macro, so each check has a case of its own.)

kavrin_env_macros::generate_call_macro_with_all_host_functions!("unexpected-export.json");

macro_rules! names {
    { $( mod $m:ident $e:literal { $( $(#[doc = $d:literal])? { $x:literal, $($lo:literal)?, $($hi:literal)?,
         fn $f:ident ($($a:ident : $t:ident),*) -> $r:ident } )* } )* }
    => { pub const NAMES: &[&str] = &[$( $( stringify!($f) ),* ),*]; };
}
call_macro_with_all_host_functions! { names }
crate::call_macro_with_all_host_functions! { names }
_call_macro_with_all_host_functions! { names }

//~ ERROR 5:65: unexpected host function export-name in 'unexpected-export.json': m.f uses '0' but expected '_'
