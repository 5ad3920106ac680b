//! The host-function list of `env.json`, turned by callback macros into a
//! runtime table and into documented functions, the two ways host packages
//! consume it.

kavrin_env_macros::generate_call_macro_with_all_host_functions!("env.json");

#[derive(Debug)]
pub struct ModuleEntry {
    pub name: &'static str,
    pub export: &'static str,
    pub functions: &'static [FunctionEntry],
}

#[derive(Debug)]
pub struct FunctionEntry {
    pub export: &'static str,
    pub name: &'static str,
    pub min_protocol: Option<u32>,
    pub max_protocol: Option<u32>,
    /// (name, type) in order.
    pub args: &'static [(&'static str, &'static str)],
    pub ret: &'static str,
    /// One entry per `#[doc]` attribute.
    pub docs: &'static [&'static str],
}

macro_rules! optional {
    () => {
        None
    };
    ($value:literal) => {
        Some($value)
    };
}

// Binds every piece of the list by its fragment kind, so that a change of the
// list's shape fails to match here instead of silently dropping a field.
macro_rules! host_function_table {
    {
        $(
            mod $mod_name:ident $mod_export:literal {
                $(
                    $(#[doc = $doc:expr])*
                    { $fn_export:literal, $($min:literal)?, $($max:literal)?, fn $fn_name:ident ( $($arg:ident : $ty:ident),* ) -> $ret:ident }
                )*
            }
        )*
    } => {
        pub static MODULES: &[ModuleEntry] = &[
            $(
                ModuleEntry {
                    name: stringify!($mod_name),
                    export: $mod_export,
                    functions: &[
                        $(
                            FunctionEntry {
                                export: $fn_export,
                                name: stringify!($fn_name),
                                min_protocol: optional!($($min)?),
                                max_protocol: optional!($($max)?),
                                args: &[$((stringify!($arg), stringify!($ty))),*],
                                ret: stringify!($ret),
                                docs: &[$($doc),*],
                            }
                        ),*
                    ],
                }
            ),*
        ];
    };
}

call_macro_with_all_host_functions! { host_function_table }

// The attributes passed on as they are: each function's docs must be a valid
// attribute wherever the list is spliced.
macro_rules! documented_functions {
    {
        $(
            mod $mod_name:ident $mod_export:literal {
                $(
                    $(#[$attr:meta])*
                    { $fn_export:literal, $($min:literal)?, $($max:literal)?, fn $fn_name:ident ( $($arg:ident : $ty:ident),* ) -> $ret:ident }
                )*
            }
        )*
    } => {
        $(
            pub mod $mod_name {
                $(
                    $(#[$attr])*
                    pub fn $fn_name() -> &'static str {
                        concat!($mod_export, ".", $fn_export)
                    }
                )*
            }
        )*
    };
}

pub mod full_exports {
    _call_macro_with_all_host_functions! { documented_functions }
}

// The README's callback, as it stands there: linear in the number of functions.
pub mod per_function {
    macro_rules! host_functions {
        // Each module's functions, as plain token trees.
        { $( mod $module:ident $export:literal { $($functions:tt)* } )* } => {
            $( pub mod $module { host_functions!(@split $($functions)*); } )*
        };
        // A function's `#[doc]` comes before it; taken here after the function
        // before it, then paired up again.
        (@split $(#[doc = $first:literal])? $( { $($function:tt)* } $(#[doc = $doc:literal])? )*) => {
            host_functions!(@zip [ [$($first)?] $( [$($doc)?] )* ] [ $( { $($function)* } )* {} ]);
        };
        (@zip [ $( [$($doc:literal)?] )* ] [ $( { $($function:tt)* } )* ]) => {
            $( host_functions!(@function [$($doc)?] $($function)*); )*
        };
        // One host function: what to make of it.
        (@function [$($doc:literal)?] $export:literal, $($min:literal)?, $($max:literal)?,
         fn $name:ident ($($arg:ident : $ty:ident),*) -> $ret:ident) => {
            $(#[doc = $doc])?
            pub fn $name() -> (&'static str, &'static [&'static str]) {
                ($export, &[$($doc)?])
            }
        };
        (@function []) => {};
    }

    _call_macro_with_all_host_functions! { host_functions }
}
