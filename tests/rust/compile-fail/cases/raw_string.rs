// A raw string literal names the file like a plain one.

kavrin_env_macros::generate_call_macro_with_all_host_functions!(r#"good.json"#);

