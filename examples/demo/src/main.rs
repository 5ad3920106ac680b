//! A host package of its own: the macros expand over `env.json`, and this
//! program prints what the generated host-function list holds.

mod meta;

kavrin_env_macros::generate_call_macro_with_all_host_functions!("env.json");
mod dispatch;
mod linear_memory;
mod probe;

mod synth;

/// The protocol this host implements; functions outside their range at this
/// version are not callable.
const CURRENT_PROTOCOL: u32 = 21;

struct Module {
    name: &'static str,
    export: &'static str,
    functions: &'static [Function],
}

struct Function {
    export: &'static str,
    name: &'static str,
    args: &'static [(&'static str, &'static str)],
    ret: &'static str,
    min_protocol: Option<u32>,
    max_protocol: Option<u32>,
    docs: &'static [&'static str],
}

impl Function {
    fn signature(&self) -> String {
        let args: Vec<String> = self.args.iter().map(|(n, t)| format!("{}: {}", n, t)).collect();
        format!("{}({}) -> {}", self.name, args.join(", "), self.ret)
    }

    fn protocols(&self) -> String {
        match (self.min_protocol, self.max_protocol) {
            (None, None) => "all".to_string(),
            (Some(lo), None) => format!("{}..", lo),
            (None, Some(hi)) => format!("..={}", hi),
            (Some(lo), Some(hi)) => format!("{}..={}", lo, hi),
        }
    }

    fn available_in(&self, protocol: u32) -> bool {
        self.min_protocol.map_or(true, |lo| lo <= protocol) && self.max_protocol.map_or(true, |hi| protocol <= hi)
    }

    fn summary(&self) -> &'static str {
        self.docs.first().and_then(|d| d.lines().next()).unwrap_or("")
    }
}

macro_rules! optional {
    () => {
        None
    };
    ($value:literal) => {
        Some($value)
    };
}

macro_rules! host_interface {
    {
        $(
            mod $module:ident $module_export:literal {
                $(
                    $(#[doc = $doc:expr])*
                    { $export:literal, $($min:literal)?, $($max:literal)?, fn $name:ident ( $($arg:ident : $ty:ident),* ) -> $ret:ident }
                )*
            }
        )*
    } => {
        static MODULES: &[Module] = &[
            $(
                Module {
                    name: stringify!($module),
                    export: $module_export,
                    functions: &[
                        $(
                            Function {
                                export: $export,
                                name: stringify!($name),
                                args: &[$((stringify!($arg), stringify!($ty))),*],
                                ret: stringify!($ret),
                                min_protocol: optional!($($min)?),
                                max_protocol: optional!($($max)?),
                                docs: &[$($doc),*],
                            }
                        ),*
                    ],
                }
            ),*
        ];
    };
}

call_macro_with_all_host_functions! { host_interface }

/// Pads by characters, not bytes: the docs are not all ASCII.
fn pad(text: &str, width: usize) -> String {
    let len = text.chars().count();
    let mut out = text.to_string();
    out.extend(std::iter::repeat(' ').take(width.saturating_sub(len)));
    out
}

fn main() {
    meta::print_interface_version();
    let total: usize = MODULES.iter().map(|m| m.functions.len()).sum();
    let available = MODULES.iter().flat_map(|m| m.functions.iter()).filter(|f| f.available_in(CURRENT_PROTOCOL)).count();
    println!("{} modules, {} host functions ({} available in protocol {})", MODULES.len(), total, available, CURRENT_PROTOCOL);
    println!();
    for m in MODULES {
        println!("{:<10} export {:<4} {:>3} functions", m.name, format!("{:?}", m.export), m.functions.len());
    }
    for m in MODULES {
        println!();
        println!("mod {} \"{}\"", m.name, m.export);
        let exports: Vec<String> = m.functions.iter().map(|f| format!("{}.{}", m.export, f.export)).collect();
        let signatures: Vec<String> = m.functions.iter().map(Function::signature).collect();
        let w_export = exports.iter().map(|s| s.chars().count()).max().unwrap_or(0).max("export".len());
        let w_sig = signatures.iter().map(|s| s.chars().count()).max().unwrap_or(0).max("signature".len());
        println!("  {}  {}  {:<9}  docs", pad("export", w_export), pad("signature", w_sig), "protocol");
        for ((f, export), signature) in m.functions.iter().zip(&exports).zip(&signatures) {
            println!("  {}  {}  {:<9}  {}", pad(export, w_export), pad(signature, w_sig), f.protocols(), f.summary());
        }
    }
    println!();
    synth::print_summary();
    dispatch::print_summary();
    linear_memory::print_summary();
}
