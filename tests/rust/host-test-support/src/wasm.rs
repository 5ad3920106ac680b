//! The wasm binary format, for the part of it that the module emitter
//! writes: function imports, functions of straight-line code, one linear
//! memory, function exports and the environment meta custom section.
//! Writing and reading live side by side so that they cannot drift apart.

use std::fmt;

pub(crate) const MAGIC: &[u8; 4] = b"\0asm";
pub(crate) const VERSION: [u8; 4] = [1, 0, 0, 0];
pub(crate) const PAGE_SIZE: u32 = 65536;
/// The custom section that carries the interface version a module was built for.
pub(crate) const META_SECTION: &str = "kavrin_env_meta";

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) enum ValType {
    I32,
    I64,
}

impl ValType {
    fn code(self) -> u8 {
        match self {
            ValType::I32 => 0x7f,
            ValType::I64 => 0x7e,
        }
    }
}

#[derive(Clone, Debug, PartialEq, Eq)]
pub(crate) struct FuncType {
    pub params: Vec<ValType>,
    pub results: Vec<ValType>,
}

/// An instruction; `Call` names a function of the module's index space
/// (imports first, then the module's own functions).
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) enum Instr {
    LocalGet(u32),
    Call(u32),
    Drop,
    I32Const(i32),
    I64Const(i64),
    MemoryFill,
    I64Store8 { align: u32, offset: u32 },
    I64Store { align: u32, offset: u32 },
}

#[derive(Clone, Debug, PartialEq, Eq)]
pub(crate) struct Import {
    pub module: String,
    pub field: String,
    pub type_index: u32,
}

#[derive(Clone, Debug, PartialEq, Eq)]
pub(crate) struct Func {
    pub type_index: u32,
    /// Locals beyond the parameters.
    pub locals: Vec<ValType>,
    pub code: Vec<Instr>,
}

#[derive(Clone, Debug, Default, PartialEq, Eq)]
pub(crate) struct Module {
    pub types: Vec<FuncType>,
    pub imports: Vec<Import>,
    pub funcs: Vec<Func>,
    /// The minimum number of pages of the one memory, if the module has one.
    pub memory_pages: Option<u32>,
    /// Function exports: name and function index.
    pub exports: Vec<(String, u32)>,
    /// The interface version of the environment meta section.
    pub interface_version: Option<u64>,
}

impl Module {
    pub fn func_type(&self, func_index: u32) -> Option<&FuncType> {
        let i = func_index as usize;
        let type_index = if i < self.imports.len() {
            self.imports[i].type_index
        } else {
            self.funcs.get(i - self.imports.len())?.type_index
        };
        self.types.get(type_index as usize)
    }

    pub fn export(&self, name: &str) -> Option<u32> {
        self.exports.iter().find(|(n, _)| n == name).map(|(_, i)| *i)
    }
}

// Writing.

fn uleb(out: &mut Vec<u8>, mut v: u64) {
    loop {
        let byte = (v & 0x7f) as u8;
        v >>= 7;
        if v == 0 {
            out.push(byte);
            return;
        }
        out.push(byte | 0x80);
    }
}

fn sleb(out: &mut Vec<u8>, mut v: i64) {
    loop {
        let byte = (v & 0x7f) as u8;
        v >>= 7;
        let done = (v == 0 && byte & 0x40 == 0) || (v == -1 && byte & 0x40 != 0);
        if done {
            out.push(byte);
            return;
        }
        out.push(byte | 0x80);
    }
}

fn name(out: &mut Vec<u8>, s: &str) {
    uleb(out, s.len() as u64);
    out.extend_from_slice(s.as_bytes());
}

fn section(out: &mut Vec<u8>, id: u8, contents: Vec<u8>) {
    out.push(id);
    uleb(out, contents.len() as u64);
    out.extend(contents);
}

fn vector<T>(items: &[T], mut each: impl FnMut(&mut Vec<u8>, &T)) -> Vec<u8> {
    let mut out = Vec::new();
    uleb(&mut out, items.len() as u64);
    for item in items {
        each(&mut out, item);
    }
    out
}

fn encode_instr(out: &mut Vec<u8>, instr: &Instr) {
    match *instr {
        Instr::LocalGet(i) => {
            out.push(0x20);
            uleb(out, u64::from(i));
        }
        Instr::Call(f) => {
            out.push(0x10);
            uleb(out, u64::from(f));
        }
        Instr::Drop => out.push(0x1a),
        Instr::I32Const(v) => {
            out.push(0x41);
            sleb(out, i64::from(v));
        }
        Instr::I64Const(v) => {
            out.push(0x42);
            sleb(out, v);
        }
        Instr::MemoryFill => out.extend_from_slice(&[0xfc, 11, 0]),
        Instr::I64Store8 { align, offset } => {
            out.push(0x3c);
            uleb(out, u64::from(align));
            uleb(out, u64::from(offset));
        }
        Instr::I64Store { align, offset } => {
            out.push(0x37);
            uleb(out, u64::from(align));
            uleb(out, u64::from(offset));
        }
    }
}

pub(crate) fn encode(m: &Module) -> Vec<u8> {
    let mut out = Vec::new();
    out.extend_from_slice(MAGIC);
    out.extend_from_slice(&VERSION);
    section(
        &mut out,
        1,
        vector(&m.types, |o, t| {
            o.push(0x60);
            uleb(o, t.params.len() as u64);
            o.extend(t.params.iter().map(|v| v.code()));
            uleb(o, t.results.len() as u64);
            o.extend(t.results.iter().map(|v| v.code()));
        }),
    );
    section(
        &mut out,
        2,
        vector(&m.imports, |o, i| {
            name(o, &i.module);
            name(o, &i.field);
            o.push(0x00);
            uleb(o, u64::from(i.type_index));
        }),
    );
    section(&mut out, 3, vector(&m.funcs, |o, f| uleb(o, u64::from(f.type_index))));
    if let Some(pages) = m.memory_pages {
        section(
            &mut out,
            5,
            vector(&[pages], |o, p| {
                o.push(0x00);
                uleb(o, u64::from(*p));
            }),
        );
    }
    section(
        &mut out,
        7,
        vector(&m.exports, |o, (n, f)| {
            name(o, n);
            o.push(0x00);
            uleb(o, u64::from(*f));
        }),
    );
    section(
        &mut out,
        10,
        vector(&m.funcs, |o, f| {
            let mut body = Vec::new();
            // One run of locals per type change.
            let mut runs: Vec<(u32, ValType)> = Vec::new();
            for &t in &f.locals {
                match runs.last_mut() {
                    Some((n, last)) if *last == t => *n += 1,
                    _ => runs.push((1, t)),
                }
            }
            uleb(&mut body, runs.len() as u64);
            for (n, t) in runs {
                uleb(&mut body, u64::from(n));
                body.push(t.code());
            }
            for instr in &f.code {
                encode_instr(&mut body, instr);
            }
            body.push(0x0b);
            uleb(o, body.len() as u64);
            o.extend(body);
        }),
    );
    if let Some(version) = m.interface_version {
        let mut contents = Vec::new();
        name(&mut contents, META_SECTION);
        // The environment meta entry as XDR: its kind (0, the interface
        // version) and the version, both big-endian.
        contents.extend_from_slice(&0u32.to_be_bytes());
        contents.extend_from_slice(&version.to_be_bytes());
        section(&mut out, 0, contents);
    }
    out
}

// Reading.

/// Why bytes are not a module this host runs, and where.
#[derive(Clone, Debug, PartialEq, Eq)]
pub(crate) struct DecodeError {
    pub offset: usize,
    pub message: String,
}

impl fmt::Display for DecodeError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "{} at byte {}", self.message, self.offset)
    }
}

struct Reader<'a> {
    bytes: &'a [u8],
    pos: usize,
    end: usize,
}

type Decoded<T> = Result<T, DecodeError>;

impl<'a> Reader<'a> {
    fn fail<T>(&self, message: impl Into<String>) -> Decoded<T> {
        Err(DecodeError { offset: self.pos, message: message.into() })
    }

    fn at_end(&self) -> bool {
        self.pos == self.end
    }

    fn byte(&mut self) -> Decoded<u8> {
        if self.pos >= self.end {
            return self.fail("unexpected end");
        }
        self.pos += 1;
        Ok(self.bytes[self.pos - 1])
    }

    fn take(&mut self, n: usize) -> Decoded<&'a [u8]> {
        if self.end - self.pos < n {
            return self.fail("unexpected end");
        }
        self.pos += n;
        Ok(&self.bytes[self.pos - n..self.pos])
    }

    fn uleb(&mut self, bits: u32) -> Decoded<u64> {
        let mut result = 0u64;
        let mut shift = 0;
        loop {
            let b = self.byte()?;
            if shift >= bits || (bits - shift < 7 && u32::from(b & 0x7f) >> (bits - shift) != 0) {
                return self.fail("integer too large");
            }
            result |= u64::from(b & 0x7f) << shift;
            shift += 7;
            if b & 0x80 == 0 {
                return Ok(result);
            }
        }
    }

    fn u32(&mut self) -> Decoded<u32> {
        Ok(self.uleb(32)? as u32)
    }

    fn sleb(&mut self, bits: u32) -> Decoded<i64> {
        let mut result = 0i64;
        let mut shift = 0;
        loop {
            let b = self.byte()?;
            if shift >= bits {
                return self.fail("integer too large");
            }
            result |= i64::from(b & 0x7f) << shift;
            shift += 7;
            if b & 0x80 == 0 {
                if shift < 64 && b & 0x40 != 0 {
                    result |= -1i64 << shift;
                }
                // Every bit beyond the width must repeat the sign.
                if bits < 64 && (result << (64 - bits)) >> (64 - bits) != result {
                    return self.fail("integer too large");
                }
                return Ok(result);
            }
        }
    }

    fn count(&mut self) -> Decoded<usize> {
        let n = self.u32()? as usize;
        // Every item takes a byte at least: a count beyond the rest is a lie.
        if n > self.end - self.pos {
            return self.fail("count beyond the end of the section");
        }
        Ok(n)
    }

    fn name(&mut self) -> Decoded<String> {
        let n = self.count()?;
        let bytes = self.take(n)?;
        match std::str::from_utf8(bytes) {
            Ok(s) => Ok(s.to_string()),
            Err(_) => self.fail("name is not UTF-8"),
        }
    }

    fn val_type(&mut self) -> Decoded<ValType> {
        match self.byte()? {
            0x7f => Ok(ValType::I32),
            0x7e => Ok(ValType::I64),
            b => self.fail(format!("value type {:#04x} is not supported", b)),
        }
    }

    fn sub(&mut self, len: usize) -> Decoded<Reader<'a>> {
        if self.end - self.pos < len {
            return self.fail("section runs past the end");
        }
        let r = Reader { bytes: self.bytes, pos: self.pos, end: self.pos + len };
        self.pos += len;
        Ok(r)
    }
}

fn decode_code(r: &mut Reader<'_>) -> Decoded<Vec<Instr>> {
    let mut code = Vec::new();
    loop {
        let op = r.byte()?;
        let instr = match op {
            0x0b => {
                if !r.at_end() {
                    return r.fail("code after the end of the function");
                }
                return Ok(code);
            }
            0x20 => Instr::LocalGet(r.u32()?),
            0x10 => Instr::Call(r.u32()?),
            0x1a => Instr::Drop,
            0x41 => Instr::I32Const(r.sleb(32)? as i32),
            0x42 => Instr::I64Const(r.sleb(64)?),
            0xfc => match (r.u32()?, r.byte()?) {
                (11, 0) => Instr::MemoryFill,
                (sub, _) => return r.fail(format!("instruction 0xfc {} is not supported", sub)),
            },
            0x3c => Instr::I64Store8 { align: r.u32()?, offset: r.u32()? },
            0x37 => Instr::I64Store { align: r.u32()?, offset: r.u32()? },
            _ => return r.fail(format!("instruction {:#04x} is not supported", op)),
        };
        code.push(instr);
    }
}

pub(crate) fn decode(bytes: &[u8]) -> Decoded<Module> {
    let mut r = Reader { bytes, pos: 0, end: bytes.len() };
    if r.take(4).ok() != Some(&MAGIC[..]) {
        return Err(DecodeError { offset: 0, message: "not a wasm module".into() });
    }
    if r.take(4)? != VERSION {
        return r.fail("unsupported wasm version");
    }
    let mut m = Module::default();
    let mut func_types: Vec<u32> = Vec::new();
    let mut last_id = 0u8;
    while !r.at_end() {
        let id = r.byte()?;
        let len = r.u32()? as usize;
        let mut s = r.sub(len)?;
        if id != 0 {
            if id <= last_id {
                return s.fail(format!("section {} out of order or repeated", id));
            }
            last_id = id;
        }
        match id {
            0 => {
                if s.name()? == META_SECTION {
                    let entry = s.take(12)?;
                    if entry[..4] != [0, 0, 0, 0] {
                        return s.fail("unknown environment meta entry");
                    }
                    let mut version = [0u8; 8];
                    version.copy_from_slice(&entry[4..]);
                    m.interface_version = Some(u64::from_be_bytes(version));
                }
                s.pos = s.end;
            }
            1 => {
                for _ in 0..s.count()? {
                    if s.byte()? != 0x60 {
                        return s.fail("expected a function type");
                    }
                    let params = (0..s.count()?).map(|_| s.val_type()).collect::<Decoded<_>>()?;
                    let results = (0..s.count()?).map(|_| s.val_type()).collect::<Decoded<_>>()?;
                    m.types.push(FuncType { params, results });
                }
            }
            2 => {
                for _ in 0..s.count()? {
                    let module = s.name()?;
                    let field = s.name()?;
                    if s.byte()? != 0x00 {
                        return s.fail("only functions can be imported");
                    }
                    m.imports.push(Import { module, field, type_index: s.u32()? });
                }
            }
            3 => {
                for _ in 0..s.count()? {
                    func_types.push(s.u32()?);
                }
            }
            5 => {
                if s.count()? != 1 {
                    return s.fail("a module has one memory at most");
                }
                if s.byte()? != 0x00 {
                    return s.fail("a memory with a maximum is not supported");
                }
                m.memory_pages = Some(s.u32()?);
            }
            7 => {
                for _ in 0..s.count()? {
                    let n = s.name()?;
                    if s.byte()? != 0x00 {
                        return s.fail("only functions can be exported");
                    }
                    m.exports.push((n, s.u32()?));
                }
            }
            10 => {
                if s.count()? != func_types.len() {
                    return s.fail("code count differs from function count");
                }
                for &type_index in &func_types {
                    let len = s.u32()? as usize;
                    let mut body = s.sub(len)?;
                    let mut locals = Vec::new();
                    for _ in 0..body.count()? {
                        let n = body.u32()?;
                        let t = body.val_type()?;
                        if locals.len() + n as usize > 50_000 {
                            return body.fail("too many locals");
                        }
                        locals.extend(std::iter::repeat(t).take(n as usize));
                    }
                    let code = decode_code(&mut body)?;
                    m.funcs.push(Func { type_index, locals, code });
                }
            }
            _ => return s.fail(format!("section {} is not supported", id)),
        }
        if !s.at_end() {
            return s.fail("section holds more than it declares");
        }
    }
    if m.funcs.len() != func_types.len() {
        return r.fail("functions without code");
    }
    validate(&m).map_err(|message| DecodeError { offset: bytes.len(), message })?;
    Ok(m)
}

/// Type checking of the straight-line code: every instruction finds its
/// operands of their types, and a function ends with exactly its results.
fn validate(m: &Module) -> Result<(), String> {
    let func_count = m.imports.len() + m.funcs.len();
    for i in &m.imports {
        if i.type_index as usize >= m.types.len() {
            return Err(format!("import {}.{} has no type {}", i.module, i.field, i.type_index));
        }
    }
    for (n, (name, f)) in m.exports.iter().enumerate() {
        if *f as usize >= func_count {
            return Err(format!("export {:?} names no function", name));
        }
        if m.exports[..n].iter().any(|(other, _)| other == name) {
            return Err(format!("export {:?} is there twice", name));
        }
    }
    for (k, f) in m.funcs.iter().enumerate() {
        let ty = m.types.get(f.type_index as usize).ok_or_else(|| format!("function {} has no type", k))?;
        let locals: Vec<ValType> = ty.params.iter().chain(&f.locals).copied().collect();
        let mut stack: Vec<ValType> = Vec::new();
        let at = |i: usize| format!("function {}, instruction {}", m.imports.len() + k, i);
        let pop = |stack: &mut Vec<ValType>, want: ValType, i: usize| match stack.pop() {
            Some(t) if t == want => Ok(()),
            Some(t) => Err(format!("{}: expected {:?}, found {:?}", at(i), want, t)),
            None => Err(format!("{}: expected {:?}, found nothing", at(i), want)),
        };
        for (i, instr) in f.code.iter().enumerate() {
            match *instr {
                Instr::LocalGet(l) => {
                    stack.push(*locals.get(l as usize).ok_or_else(|| format!("{}: no local {}", at(i), l))?)
                }
                Instr::Call(callee) => {
                    let t = m.func_type(callee).ok_or_else(|| format!("{}: no function {}", at(i), callee))?;
                    for &p in t.params.iter().rev() {
                        pop(&mut stack, p, i)?;
                    }
                    stack.extend(&t.results);
                }
                Instr::Drop => {
                    stack.pop().ok_or_else(|| format!("{}: nothing to drop", at(i)))?;
                }
                Instr::I32Const(_) => stack.push(ValType::I32),
                Instr::I64Const(_) => stack.push(ValType::I64),
                Instr::MemoryFill => {
                    if m.memory_pages.is_none() {
                        return Err(format!("{}: no memory", at(i)));
                    }
                    for _ in 0..3 {
                        pop(&mut stack, ValType::I32, i)?;
                    }
                }
                Instr::I64Store8 { align, .. } | Instr::I64Store { align, .. } => {
                    let natural = if matches!(instr, Instr::I64Store { .. }) { 3 } else { 0 };
                    if align > natural {
                        return Err(format!("{}: alignment 2^{} beyond the natural 2^{}", at(i), align, natural));
                    }
                    if m.memory_pages.is_none() {
                        return Err(format!("{}: no memory", at(i)));
                    }
                    pop(&mut stack, ValType::I64, i)?;
                    pop(&mut stack, ValType::I32, i)?;
                }
            }
        }
        if stack != ty.results {
            return Err(format!("function {} ends with {:?} instead of {:?}", m.imports.len() + k, stack, ty.results));
        }
    }
    Ok(())
}

#[cfg(test)]
mod tests {
    use super::*;

    fn sample() -> Module {
        let t = FuncType { params: vec![ValType::I64, ValType::I64], results: vec![ValType::I64] };
        Module {
            types: vec![t.clone()],
            imports: vec![Import { module: "x".into(), field: "_".into(), type_index: 0 }],
            funcs: vec![Func {
                type_index: 0,
                locals: vec![ValType::I64, ValType::I64, ValType::I32],
                code: vec![
                    Instr::I32Const(-1),
                    Instr::I32Const(i32::MIN),
                    Instr::I32Const(65536),
                    Instr::MemoryFill,
                    Instr::I32Const(65280),
                    Instr::I64Const(i64::MIN),
                    Instr::I64Store8 { align: 0, offset: 7 },
                    Instr::I32Const(0),
                    Instr::I64Const(i64::MAX),
                    Instr::I64Store { align: 3, offset: 0 },
                    Instr::LocalGet(0),
                    Instr::LocalGet(1),
                    Instr::Call(0),
                ],
            }],
            memory_pages: Some(1),
            exports: vec![("test".into(), 1)],
            interface_version: Some(21 << 32),
        }
    }

    #[test]
    fn modules_read_back_as_written() {
        let m = sample();
        assert_eq!(decode(&encode(&m)), Ok(m));
    }

    #[test]
    fn integers_of_every_width_round_trip() {
        for v in [0i64, 1, -1, 63, 64, -64, -65, i64::from(i32::MAX), i64::from(i32::MIN), i64::MAX, i64::MIN] {
            let mut out = Vec::new();
            sleb(&mut out, v);
            let mut r = Reader { bytes: &out, pos: 0, end: out.len() };
            assert_eq!(r.sleb(64), Ok(v));
            assert!(r.at_end());
        }
        for v in [0u64, 127, 128, u64::from(u32::MAX)] {
            let mut out = Vec::new();
            uleb(&mut out, v);
            let mut r = Reader { bytes: &out, pos: 0, end: out.len() };
            assert_eq!(r.u32(), Ok(v as u32));
        }
        // A 32-bit constant that does not fit is refused.
        let mut out = Vec::new();
        sleb(&mut out, i64::from(i32::MAX) + 1);
        let mut r = Reader { bytes: &out, pos: 0, end: out.len() };
        assert!(r.sleb(32).is_err());
    }

    #[test]
    fn cut_modules_are_refused_without_a_panic() {
        let bytes = encode(&sample());
        // A cut between whole sections can be a module of its own.
        let mut boundaries = vec![8];
        let mut r = Reader { bytes: &bytes, pos: 8, end: bytes.len() };
        while !r.at_end() {
            r.byte().unwrap();
            let len = r.u32().unwrap() as usize;
            r.pos += len;
            boundaries.push(r.pos);
        }
        for n in 0..bytes.len() {
            if decode(&bytes[..n]).is_ok() {
                assert!(boundaries.contains(&n), "accepted a cut at {} inside a section", n);
            }
        }
        let mut flipped = bytes.clone();
        for i in 8..flipped.len() {
            flipped[i] ^= 0xff;
            let _ = decode(&flipped);
            flipped[i] ^= 0xff;
        }
    }

    #[test]
    fn ill_typed_code_is_refused() {
        let broken: Vec<(Vec<Instr>, &str)> = vec![
            (vec![Instr::LocalGet(0), Instr::Call(0)], "found nothing"),
            (vec![Instr::I32Const(0), Instr::LocalGet(1), Instr::Call(0)], "expected I64, found I32"),
            (vec![Instr::LocalGet(0), Instr::LocalGet(0)], "ends with"),
            (vec![Instr::LocalGet(9)], "no local 9"),
            (vec![Instr::Drop], "nothing to drop"),
            (vec![Instr::I32Const(0), Instr::I64Const(0), Instr::I64Store8 { align: 1, offset: 0 }], "alignment"),
            (vec![Instr::I32Const(0), Instr::I32Const(0), Instr::MemoryFill], "expected I32, found nothing"),
            (vec![Instr::LocalGet(0), Instr::LocalGet(0), Instr::Call(7)], "no function 7"),
        ];
        for (code, message) in broken {
            let mut m = sample();
            m.funcs[0].code = code.clone();
            let e = decode(&encode(&m)).unwrap_err();
            assert!(e.message.contains(message), "{:?}: {}", code, e);
        }
        let mut no_memory = sample();
        no_memory.memory_pages = None;
        assert!(decode(&encode(&no_memory)).unwrap_err().message.contains("no memory"));
        let mut twice = sample();
        twice.exports.push(("test".into(), 0));
        assert!(decode(&encode(&twice)).unwrap_err().message.contains("twice"));
    }
}
