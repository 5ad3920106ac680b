//! A compile-fail harness of our own: a snippet states the errors it must
//! produce, rustc compiles it, and the two lists of errors must be equal.
//!
//! Expectations are comments in the snippet:
//!
//! ```text
//! //~ ERROR 12:5: error reading file 'missing.json': No such file or directory (os error 2)
//! //~ HELP message: ...     (a child the error above must carry; NOTE works too;
//!                             `\n` in it stands for a line break)
//! //@ unset-env CARGO_MANIFEST_DIR
//! ```
//!
//! Line and column are those of the error's primary span, both from 1. A
//! snippet without `//~ ERROR` must compile without errors. Warnings are not
//! compared.

use kem_mini_json::Json;
use std::fmt;

#[derive(Clone, Debug, PartialEq, Eq)]
pub struct Child {
    pub level: String,
    pub message: String,
}

#[derive(Clone, Debug, PartialEq, Eq)]
pub struct Expected {
    pub line: usize,
    pub column: usize,
    pub message: String,
    pub children: Vec<Child>,
}

#[derive(Clone, Debug, Default, PartialEq, Eq)]
pub struct Case {
    pub expected: Vec<Expected>,
    /// Environment variables to remove for this snippet.
    pub unset_env: Vec<String>,
}

/// One error of rustc's JSON output; no position when it has no span.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct Diagnostic {
    pub line: Option<usize>,
    pub column: Option<usize>,
    pub message: String,
    pub children: Vec<Child>,
}

impl fmt::Display for Expected {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "{}:{}: {}", self.line, self.column, self.message)?;
        for c in &self.children {
            write!(f, "\n    {}: {}", c.level, c.message)?;
        }
        Ok(())
    }
}

impl fmt::Display for Diagnostic {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match (self.line, self.column) {
            (Some(l), Some(c)) => write!(f, "{}:{}: {}", l, c, self.message)?,
            _ => write!(f, "(no span): {}", self.message)?,
        }
        for c in &self.children {
            write!(f, "\n    {}: {}", c.level, c.message)?;
        }
        Ok(())
    }
}

pub fn parse_case(source: &str) -> Result<Case, String> {
    let mut case = Case::default();
    for (n, line) in source.lines().enumerate() {
        let at = |what: &str| format!("line {}: {}", n + 1, what);
        if let Some(pos) = line.find("//@") {
            let directive = line[pos + 3..].trim();
            let mut words = directive.split_whitespace();
            match (words.next(), words.next(), words.next()) {
                (Some("unset-env"), Some(var), None) => case.unset_env.push(var.to_string()),
                _ => return Err(at(&format!("unknown directive `{}`", directive))),
            }
            continue;
        }
        let pos = match line.find("//~") {
            Some(pos) => pos,
            None => continue,
        };
        let rest = line[pos + 3..].trim_start();
        let (kind, text) = rest.split_at(rest.find(' ').unwrap_or(rest.len()));
        let text = text.strip_prefix(' ').unwrap_or(text);
        match kind {
            "ERROR" => {
                let (position, message) = text.split_once(": ").ok_or_else(|| at("expected `LINE:COL: message`"))?;
                let (l, c) = position.split_once(':').ok_or_else(|| at("expected `LINE:COL`"))?;
                let number = |s: &str| s.trim().parse::<usize>().map_err(|_| at(&format!("not a number: `{}`", s)));
                case.expected.push(Expected {
                    line: number(l)?,
                    column: number(c)?,
                    message: message.to_string(),
                    children: Vec::new(),
                });
            }
            "HELP" | "NOTE" => {
                let error = case.expected.last_mut().ok_or_else(|| at("a HELP or NOTE must follow an ERROR"))?;
                // Panic messages span lines; `\n` stands for a line break.
                let message = text.replace("\\n", "\n");
                error.children.push(Child { level: kind.to_ascii_lowercase(), message });
            }
            _ => return Err(at(&format!("unknown expectation `{}`", kind))),
        }
    }
    Ok(case)
}

/// The errors in rustc's `--error-format=json` output, in the order given;
/// the closing "aborting due to" summary is not an error of the snippet.
pub fn parse_errors(stderr: &str) -> Result<Vec<Diagnostic>, String> {
    let mut errors = Vec::new();
    for line in stderr.lines() {
        if !line.starts_with('{') {
            continue;
        }
        let d = Json::parse(line).map_err(|e| format!("rustc printed bad JSON ({}): {}", e, line))?;
        let text = |v: &Json, key: &str| v.get(key).and_then(Json::as_str).unwrap_or("").to_string();
        if text(&d, "level") != "error" {
            continue;
        }
        let message = text(&d, "message");
        let spans = d.get("spans").and_then(Json::as_array).unwrap_or(&[]);
        if spans.is_empty() && message.starts_with("aborting due to") {
            continue;
        }
        let primary = spans.iter().find(|s| s.get("is_primary") == Some(&Json::Bool(true))).or_else(|| spans.first());
        let number = |key: &str| primary.and_then(|s| s.get(key)).and_then(Json::as_u64).map(|n| n as usize);
        let children = d
            .get("children")
            .and_then(Json::as_array)
            .unwrap_or(&[])
            .iter()
            .map(|c| Child { level: text(c, "level"), message: text(c, "message") })
            .collect();
        errors.push(Diagnostic { line: number("line_start"), column: number("column_start"), message, children });
    }
    Ok(errors)
}

/// Equal lists: the same errors, in the same order, at the same places; each
/// expected HELP or NOTE among the error's children (rustc adds notes of its
/// own, so the children need not be equal).
pub fn compare(expected: &[Expected], actual: &[Diagnostic]) -> Result<(), String> {
    let matches = |e: &Expected, a: &Diagnostic| {
        a.line == Some(e.line)
            && a.column == Some(e.column)
            && a.message == e.message
            && e.children.iter().all(|c| a.children.contains(c))
    };
    if expected.len() == actual.len() && expected.iter().zip(actual).all(|(e, a)| matches(e, a)) {
        return Ok(());
    }
    let list = |items: Vec<String>| if items.is_empty() { "  (none)".to_string() } else { items.join("\n") };
    Err(format!(
        "expected errors:\n{}\nactual errors:\n{}",
        list(expected.iter().map(|e| format!("  {}", e)).collect()),
        list(actual.iter().map(|a| format!("  {}", a)).collect())
    ))
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn expectations_and_directives() {
        let case = parse_case(
            "//@ unset-env CARGO_MANIFEST_DIR\nfoo!(\"x\"); //~ ERROR 2:6: a: b: c\n//~ HELP message: m\\n  left: 1\n//~ ERROR 3:1: other\n",
        )
        .unwrap();
        assert_eq!(case.unset_env, ["CARGO_MANIFEST_DIR"]);
        assert_eq!(case.expected.len(), 2);
        assert_eq!((case.expected[0].line, case.expected[0].column, case.expected[0].message.as_str()), (2, 6, "a: b: c"));
        assert_eq!(case.expected[0].children, [Child { level: "help".into(), message: "message: m\n  left: 1".into() }]);
        for bad in &["//~ HELP orphan", "//~ ERROR 2: no column", "//~ WARN 1:1: x", "//@ frobnicate"] {
            assert!(parse_case(bad).is_err(), "accepted {:?}", bad);
        }
    }

    #[test]
    fn errors_from_rustc_json() {
        let stderr = concat!(
            r#"{"$message_type":"diagnostic","message":"proc macro panicked","level":"error","spans":[{"file_name":"c.rs","line_start":3,"column_start":1,"is_primary":true}],"children":[{"message":"message: boom","level":"help","spans":[]}]}"#,
            "\n",
            r#"{"message":"unused variable","level":"warning","spans":[],"children":[]}"#,
            "\n",
            r#"{"message":"aborting due to 1 previous error","level":"error","spans":[],"children":[]}"#,
            "\nnot json\n"
        );
        let errors = parse_errors(stderr).unwrap();
        assert_eq!(errors.len(), 1);
        let expected = parse_case("//~ ERROR 3:1: proc macro panicked\n//~ HELP message: boom").unwrap().expected;
        assert_eq!(compare(&expected, &errors), Ok(()));
        // A missing, an extra or a misplaced error each fail.
        assert!(compare(&[], &errors).is_err());
        assert!(compare(&[expected[0].clone(), expected[0].clone()], &errors).is_err());
        let mut moved = expected[0].clone();
        moved.column = 2;
        assert!(compare(&[moved], &errors).is_err());
        let mut other_help = expected[0].clone();
        other_help.children[0].message = "message: bang".into();
        assert!(compare(&[other_help], &errors).is_err());
    }
}
