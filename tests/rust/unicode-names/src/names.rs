#![allow(non_snake_case, non_camel_case_types)]

kavrin_env_macros::generate_call_macro_with_all_host_functions!("env.json");

#[derive(Clone, Copy)]
pub struct T𐵐(pub u32);

pub type 𐵐 = u64;

macro_rules! define_host_functions {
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
        $(
            pub mod $mod_name {
                #[allow(unused_imports)]
                use super::*;
                $(
                    $(#[doc = $doc])*
                    pub fn $fn_name($($arg: $ty),*) -> $ret {
                        let sum: $ret = 0 $( + $arg.0 as $ret )*;
                        sum
                    }
                )*
                pub const EXPORTS: &[&str] = &[$(concat!($mod_export, ".", $fn_export)),*];
            }
        )*
    };
}

call_macro_with_all_host_functions! { define_host_functions }

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn names_from_newer_unicode_are_identifiers_that_work() {
        assert_eq!(m𐵐::𐵑sum(T𐵐(2), T𐵐(40)), 42);
        assert_eq!(m𐵐::zero𐥀(), 0);
        assert_eq!(m𐵐::EXPORTS, ["u._", "u.0"]);
        assert_eq!(stringify!(m𐵐), "m\u{10D50}");
    }
}
