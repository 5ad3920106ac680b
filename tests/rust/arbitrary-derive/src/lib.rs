//! `#[derive(Arbitrary)]`: draws an enum's variant, then each field in order,
//! from an `arbitrary::Unstructured`. Written against `proc_macro` alone, so it
//! reads the item's tokens itself: attributes and visibility, the name, and
//! the variants or fields with their types.
//!
//! A variant counts as recursive when one of its field types goes through a
//! `Box`, `Rc` or `Arc` or names the type itself; the byte source uses that to
//! stop recursion past its depth bound.

extern crate proc_macro;

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};
use std::str::FromStr;

#[proc_macro_derive(Arbitrary)]
pub fn derive_arbitrary(input: TokenStream) -> TokenStream {
    match parse_item(input) {
        Ok(item) => expand(&item),
        Err((message, span)) => compile_error(&message, span),
    }
}

type ParseResult<T> = Result<T, (String, Span)>;

struct Item {
    name: Ident,
    shape: Shape,
}

enum Shape {
    Enum(Vec<Variant>),
    Struct(Fields),
}

struct Variant {
    name: Ident,
    fields: Fields,
}

enum Fields {
    Unit,
    /// The type tokens of each field, in order.
    Tuple(Vec<Vec<TokenTree>>),
    /// Name and type tokens of each field, in order.
    Named(Vec<(Ident, Vec<TokenTree>)>),
}

impl Fields {
    fn types(&self) -> Vec<&[TokenTree]> {
        match self {
            Fields::Unit => Vec::new(),
            Fields::Tuple(types) => types.iter().map(|t| t.as_slice()).collect(),
            Fields::Named(fields) => fields.iter().map(|(_, t)| t.as_slice()).collect(),
        }
    }
}

fn is_punct(t: Option<&TokenTree>, c: char) -> bool {
    matches!(t, Some(TokenTree::Punct(p)) if p.as_char() == c)
}

fn is_ident(t: Option<&TokenTree>, text: &str) -> bool {
    matches!(t, Some(TokenTree::Ident(i)) if i.to_string() == text)
}

fn span_of(t: Option<&TokenTree>) -> Span {
    t.map_or_else(Span::call_site, TokenTree::span)
}

/// Skips outer attributes (`#[...]`) from `pos` on.
fn skip_attributes(tokens: &[TokenTree], mut pos: usize) -> usize {
    while is_punct(tokens.get(pos), '#') {
        match tokens.get(pos + 1) {
            Some(TokenTree::Group(g)) if g.delimiter() == Delimiter::Bracket => pos += 2,
            _ => break,
        }
    }
    pos
}

/// Skips `pub`, `pub(crate)`, `pub(in path)` and the like.
fn skip_visibility(tokens: &[TokenTree], mut pos: usize) -> usize {
    if is_ident(tokens.get(pos), "pub") {
        pos += 1;
        if let Some(TokenTree::Group(g)) = tokens.get(pos) {
            if g.delimiter() == Delimiter::Parenthesis {
                pos += 1;
            }
        }
    }
    pos
}

fn parse_item(input: TokenStream) -> ParseResult<Item> {
    let tokens: Vec<TokenTree> = input.into_iter().collect();
    let mut pos = skip_visibility(&tokens, skip_attributes(&tokens, 0));
    let keyword = match tokens.get(pos) {
        Some(TokenTree::Ident(i)) => i.to_string(),
        other => return Err(("expected `enum` or `struct`".to_string(), span_of(other))),
    };
    let keyword_span = tokens[pos].span();
    pos += 1;
    let name = match tokens.get(pos) {
        Some(TokenTree::Ident(i)) => i.clone(),
        other => return Err(("expected the name of the type".to_string(), span_of(other))),
    };
    pos += 1;
    if is_punct(tokens.get(pos), '<') {
        return Err(("#[derive(Arbitrary)] does not take generic types".to_string(), tokens[pos].span()));
    }
    let shape = match keyword.as_str() {
        "enum" => match tokens.get(pos) {
            Some(TokenTree::Group(g)) if g.delimiter() == Delimiter::Brace => Shape::Enum(parse_variants(g)?),
            other => return Err(("expected the variants in braces".to_string(), span_of(other))),
        },
        "struct" => Shape::Struct(match tokens.get(pos) {
            Some(TokenTree::Group(g)) if g.delimiter() == Delimiter::Brace => parse_named_fields(g)?,
            Some(TokenTree::Group(g)) if g.delimiter() == Delimiter::Parenthesis => parse_tuple_fields(g)?,
            Some(t) if is_punct(Some(t), ';') => Fields::Unit,
            other => return Err(("expected the fields of the struct".to_string(), span_of(other))),
        }),
        "union" => return Err(("#[derive(Arbitrary)] cannot draw a union".to_string(), keyword_span)),
        _ => return Err(("expected `enum` or `struct`".to_string(), keyword_span)),
    };
    Ok(Item { name, shape })
}

/// The stream split at commas outside angle brackets (`HashMap<K, V>` is one
/// piece); a trailing comma gives no empty piece.
fn split_top_level_commas(stream: TokenStream) -> Vec<Vec<TokenTree>> {
    let mut pieces = vec![Vec::new()];
    let mut angle_depth = 0usize;
    let mut previous_joint_dash = false;
    for t in stream {
        let mut joint_dash = false;
        if let TokenTree::Punct(p) = &t {
            match p.as_char() {
                '<' => angle_depth += 1,
                // The `>` of `->` closes nothing.
                '>' if !previous_joint_dash => angle_depth = angle_depth.saturating_sub(1),
                ',' if angle_depth == 0 => {
                    pieces.push(Vec::new());
                    previous_joint_dash = false;
                    continue;
                }
                '-' => joint_dash = p.spacing() == Spacing::Joint,
                _ => {}
            }
        }
        previous_joint_dash = joint_dash;
        pieces.last_mut().expect("never empty").push(t);
    }
    if pieces.last().map_or(false, |p| p.is_empty()) {
        pieces.pop();
    }
    pieces
}

fn parse_variants(body: &Group) -> ParseResult<Vec<Variant>> {
    let mut variants = Vec::new();
    for piece in split_top_level_commas(body.stream()) {
        let pos = skip_attributes(&piece, 0);
        let name = match piece.get(pos) {
            Some(TokenTree::Ident(i)) => i.clone(),
            other => return Err(("expected a variant name".to_string(), span_of(other))),
        };
        let fields = match piece.get(pos + 1) {
            None => Fields::Unit,
            Some(TokenTree::Group(g)) if g.delimiter() == Delimiter::Parenthesis => parse_tuple_fields(g)?,
            Some(TokenTree::Group(g)) if g.delimiter() == Delimiter::Brace => parse_named_fields(g)?,
            // An explicit discriminant: the variant has no fields.
            Some(t) if is_punct(Some(t), '=') => Fields::Unit,
            Some(t) => return Err(("unexpected token in a variant".to_string(), t.span())),
        };
        variants.push(Variant { name, fields });
    }
    Ok(variants)
}

fn parse_tuple_fields(group: &Group) -> ParseResult<Fields> {
    let mut types = Vec::new();
    for piece in split_top_level_commas(group.stream()) {
        let pos = skip_visibility(&piece, skip_attributes(&piece, 0));
        if pos == piece.len() {
            return Err(("expected a field type".to_string(), group.span()));
        }
        types.push(piece[pos..].to_vec());
    }
    Ok(Fields::Tuple(types))
}

fn parse_named_fields(group: &Group) -> ParseResult<Fields> {
    let mut fields = Vec::new();
    for piece in split_top_level_commas(group.stream()) {
        let pos = skip_visibility(&piece, skip_attributes(&piece, 0));
        let name = match piece.get(pos) {
            Some(TokenTree::Ident(i)) => i.clone(),
            other => return Err(("expected a field name".to_string(), span_of(other))),
        };
        if !is_punct(piece.get(pos + 1), ':') || pos + 2 >= piece.len() {
            return Err(("expected `:` and the field's type".to_string(), span_of(piece.get(pos + 1))));
        }
        fields.push((name, piece[pos + 2..].to_vec()));
    }
    Ok(Fields::Named(fields))
}

/// Whether a field type can lead back to the type being drawn.
fn can_recurse(ty: &[TokenTree], self_name: &str) -> bool {
    ty.iter().any(|t| match t {
        TokenTree::Ident(i) => {
            let text = i.to_string();
            text == "Box" || text == "Rc" || text == "Arc" || text == "Self" || text == self_name
        }
        TokenTree::Group(g) => can_recurse(&g.stream().into_iter().collect::<Vec<_>>(), self_name),
        _ => false,
    })
}

fn tokens(source: &str) -> TokenStream {
    TokenStream::from_str(source).expect("generated code lexes")
}

fn respan(stream: TokenStream, span: Span) -> TokenStream {
    stream
        .into_iter()
        .map(|mut t| {
            if let TokenTree::Group(g) = &t {
                let mut inner = Group::new(g.delimiter(), respan(g.stream(), span));
                inner.set_span(span);
                t = TokenTree::Group(inner);
            } else {
                t.set_span(span);
            }
            t
        })
        .collect()
}

/// `::arbitrary::Arbitrary::arbitrary(u)?` for one field. The path carries the
/// field type's span, so a type that cannot be drawn is reported at the field;
/// `u` keeps the span of the closure that binds it.
fn draw_field(ty: &[TokenTree]) -> TokenStream {
    let span = ty.first().map_or_else(Span::call_site, TokenTree::span);
    let mut out = respan(tokens("::arbitrary::Arbitrary::arbitrary"), span);
    out.extend(tokens("(u)?"));
    out
}

/// The constructor of a value: `Path(f0, f1)`, `Path { a: f0 }` or `Path`.
fn construct(path: TokenStream, fields: &Fields) -> TokenStream {
    let mut out = path;
    match fields {
        Fields::Unit => {}
        Fields::Tuple(types) => {
            let mut args = TokenStream::new();
            for ty in types {
                args.extend(draw_field(ty));
                args.extend(tokens(","));
            }
            out.extend(Some(TokenTree::Group(Group::new(Delimiter::Parenthesis, args))));
        }
        Fields::Named(named) => {
            let mut args = TokenStream::new();
            for (name, ty) in named {
                args.extend(Some(TokenTree::Ident(name.clone())));
                args.extend(tokens(":"));
                args.extend(draw_field(ty));
                args.extend(tokens(","));
            }
            out.extend(Some(TokenTree::Group(Group::new(Delimiter::Brace, args))));
        }
    }
    out
}

fn expand(item: &Item) -> TokenStream {
    let name = &item.name;
    let self_name = name.to_string();
    let body = match &item.shape {
        Shape::Struct(fields) => {
            let mut ok = tokens("::core::result::Result::Ok");
            ok.extend(Some(TokenTree::Group(Group::new(Delimiter::Parenthesis, construct(tokens("Self"), fields)))));
            ok
        }
        // A type without values: nothing to read, and no match to write.
        Shape::Enum(variants) if variants.is_empty() => {
            tokens("::core::result::Result::Err(::arbitrary::Error::EmptyChoose)")
        }
        Shape::Enum(variants) => {
            let recursive: Vec<String> = variants
                .iter()
                .map(|v| v.fields.types().iter().any(|ty| can_recurse(ty, &self_name)).to_string())
                .collect();
            let mut arms = TokenStream::new();
            for (i, v) in variants.iter().enumerate() {
                arms.extend(Some(TokenTree::Literal(Literal::usize_suffixed(i))));
                arms.extend(tokens("=>"));
                let mut path = tokens("Self::");
                path.extend(Some(TokenTree::Ident(v.name.clone())));
                arms.extend(construct(path, &v.fields));
                arms.extend(tokens(","));
            }
            arms.extend(tokens("_ => ::core::unreachable!(\"choose_variant gives an index below the count\"),"));
            let mut matched = tokens("match u.choose_variant");
            matched.extend(Some(TokenTree::Group(Group::new(
                Delimiter::Parenthesis,
                tokens(&format!("&[{}]", recursive.join(","))),
            ))));
            matched.extend(Some(TokenTree::Punct(Punct::new('?', Spacing::Alone))));
            matched.extend(Some(TokenTree::Group(Group::new(Delimiter::Brace, arms))));
            let mut ok = tokens("::core::result::Result::Ok");
            ok.extend(Some(TokenTree::Group(Group::new(Delimiter::Parenthesis, matched))));
            ok
        }
    };
    let mut closure = tokens("|u|");
    closure.extend(Some(TokenTree::Group(Group::new(Delimiter::Brace, body))));
    let mut nested = tokens("u.nested");
    nested.extend(Some(TokenTree::Group(Group::new(Delimiter::Parenthesis, closure))));
    let mut function = tokens("fn arbitrary(u: &mut ::arbitrary::Unstructured<'_>) -> ::arbitrary::Result<Self>");
    function.extend(Some(TokenTree::Group(Group::new(Delimiter::Brace, nested))));
    let mut out = tokens("#[automatically_derived] impl ::arbitrary::Arbitrary for");
    out.extend(Some(TokenTree::Ident(name.clone())));
    out.extend(Some(TokenTree::Group(Group::new(Delimiter::Brace, function))));
    out
}

fn compile_error(message: &str, span: Span) -> TokenStream {
    let mut literal = Literal::string(message);
    literal.set_span(span);
    let mut out = respan(tokens("::core::compile_error!"), span);
    let mut group = Group::new(Delimiter::Parenthesis, TokenStream::from(TokenTree::Literal(literal)));
    group.set_span(span);
    out.extend(Some(TokenTree::Group(group)));
    out.extend(respan(tokens(";"), span));
    out
}
