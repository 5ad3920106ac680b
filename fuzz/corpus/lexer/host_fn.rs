/// Documented host function.
#[doc = "raw \"quoted\" text"]
pub fn obj_cmp<'a>(a: &'a Val, b: Val) -> Result<i64, HostError> {
    let x = 0x15u32 + 1_000i64 as u32 - 1e3f64 as u32;
    let s = r#"raw "string""#;
    let b = b"bytes\x00\n";
    let c = '\u{1F600}';
    let e = c"c string";
    if a >= b && x <<= 2 || !y { return Ok(-1); }
    match v { Some(r#type) => r#type, _ => ..=5 }
    // comment /* nested */
    /* block /* nested */ comment */
    vec![#(1, 2), 3..4]
}
