//! Values drawn from fixed bytes: which bytes each type reads, in which order,
//! and how every draw of a recursive type ends.

use arbitrary::{Arbitrary, Error, Unstructured};

#[derive(Arbitrary, Debug, PartialEq)]
enum Tree {
    Leaf(u8),
    Node(Box<Tree>, Box<Tree>),
}

#[derive(Arbitrary, Debug, PartialEq)]
#[allow(non_camel_case_types)]
enum Shapes {
    /// Attributes on variants are skipped.
    #[allow(dead_code)]
    Unit,
    Tuple(u16, bool),
    Named { first: i8, second: Option<u8> },
    r#match(u8),
    Nested(Option<(u8, u16)>, [u8; 2]),
}

#[derive(Arbitrary, Debug, PartialEq)]
enum Numbered {
    A = 3,
    B = 7,
}

#[derive(Arbitrary, Debug, PartialEq)]
struct Record {
    pub(crate) id: u32,
    pub tag: Numbered,
    flag: bool,
}

#[derive(Arbitrary, Debug, PartialEq)]
struct Pair(i16, u8);

#[derive(Arbitrary, Debug, PartialEq)]
struct Marker;

/// No variant ends the chain: only the depth limit does.
#[derive(Arbitrary, Debug)]
enum Chain {
    #[allow(dead_code)]
    Next(Box<Chain>),
}

/// Recursion through another type: neither sees the other's variants.
#[derive(Arbitrary, Debug, PartialEq)]
enum Ping {
    Pong(Box<Pong>),
}

#[derive(Arbitrary, Debug, PartialEq)]
enum Pong {
    Ping(Box<Ping>),
    Stop,
}

#[derive(Arbitrary, Debug, PartialEq)]
enum Empty {}

fn draw<T: Arbitrary>(bytes: &[u8]) -> (arbitrary::Result<T>, usize) {
    let mut u = Unstructured::new(bytes);
    let value = T::arbitrary(&mut u);
    assert_eq!(u.depth(), 0, "depth restored after the draw");
    (value, u.len())
}

#[test]
fn primitives_read_their_width_little_endian() {
    assert_eq!(draw::<u8>(&[0xAB, 1]), (Ok(0xAB), 1));
    assert_eq!(draw::<u32>(&[1, 2, 3, 4, 5]), (Ok(0x0403_0201), 1));
    assert_eq!(draw::<i32>(&[0xFF, 0xFF, 0xFF, 0xFF]), (Ok(-1), 0));
    assert_eq!(draw::<u64>(&[1, 0, 0, 0, 0, 0, 0, 0x80]), (Ok(0x8000_0000_0000_0001), 0));
    assert_eq!(draw::<i64>(&[0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF]), (Ok(-2), 0));
    assert_eq!(draw::<usize>(&[5, 0, 0, 0, 0, 0, 0, 0]), (Ok(5), 0));
    assert_eq!(draw::<bool>(&[3]), (Ok(true), 0));
    assert_eq!(draw::<bool>(&[2]), (Ok(false), 0));
    assert_eq!(draw::<()>(&[]), (Ok(()), 0));
    assert_eq!(draw::<Option<u16>>(&[0, 9, 9]), (Ok(None), 2));
    assert_eq!(draw::<Option<u16>>(&[1, 9, 1]), (Ok(Some(0x0109)), 0));
    assert_eq!(draw::<(u8, bool, i8)>(&[1, 1, 0xFF]), (Ok((1, true, -1)), 0));
    assert_eq!(draw::<[u8; 3]>(&[4, 5, 6, 7]), (Ok([4, 5, 6]), 1));
    assert_eq!(draw::<Box<u8>>(&[8]), (Ok(Box::new(8)), 0));
}

#[test]
fn running_out_of_bytes_is_an_error_and_reads_nothing_more() {
    assert_eq!(draw::<u32>(&[1, 2, 3]), (Err(Error::NotEnoughData), 3));
    assert_eq!(draw::<u8>(&[]), (Err(Error::NotEnoughData), 0));
    assert_eq!(draw::<bool>(&[]), (Err(Error::NotEnoughData), 0));
    // The variant byte is there, its field is not.
    assert_eq!(draw::<Tree>(&[0]), (Err(Error::NotEnoughData), 0));
    assert_eq!(draw::<Tree>(&[1, 0, 7]), (Err(Error::NotEnoughData), 0));
}

#[test]
fn choices_take_as_few_bytes_as_hold_them() {
    let cases: &[(usize, &[u8], usize, usize)] = &[
        // (choices, bytes, index, bytes left)
        (1, &[9], 0, 1),
        (2, &[5], 1, 0),
        (3, &[7, 1], 1, 1),
        (256, &[255], 255, 0),
        (257, &[0x01, 0x01], 0x101 % 257, 0),
        (65536, &[0xFF, 0xFF], 0xFFFF, 0),
        (65537, &[0, 0, 1, 0], 0x1_0000, 0),
    ];
    for &(n, bytes, index, left) in cases {
        let mut u = Unstructured::new(bytes);
        assert_eq!(u.choose_index(n), Ok(index), "{} choices", n);
        assert_eq!(u.len(), left, "{} choices", n);
    }
    assert_eq!(Unstructured::new(&[1]).choose_index(0), Err(Error::EmptyChoose));
    assert_eq!(Unstructured::new(&[1]).choose_index(300), Err(Error::NotEnoughData));
}

#[test]
fn a_variant_comes_from_the_bytes_then_each_field_in_turn() {
    let cases: Vec<(&[u8], Shapes, usize)> = vec![
        (&[0, 9], Shapes::Unit, 1),
        (&[1, 0x34, 0x12, 1], Shapes::Tuple(0x1234, true), 0),
        (&[2, 0xFF, 1, 42], Shapes::Named { first: -1, second: Some(42) }, 0),
        (&[2, 5, 0], Shapes::Named { first: 5, second: None }, 0),
        (&[3, 17], Shapes::r#match(17), 0),
        (&[4, 1, 2, 3, 0, 8, 9], Shapes::Nested(Some((2, 3)), [8, 9]), 0),
        // The index wraps around the variant count.
        (&[5, 1], Shapes::Unit, 1),
    ];
    for (bytes, expected, left) in cases {
        assert_eq!(draw::<Shapes>(bytes), (Ok(expected), left), "{:?}", bytes);
    }
    assert_eq!(draw::<Numbered>(&[1]), (Ok(Numbered::B), 0));
    assert_eq!(draw::<Record>(&[1, 0, 0, 0, 0, 1]), (Ok(Record { id: 1, tag: Numbered::A, flag: true }), 0));
    assert_eq!(draw::<Pair>(&[0xFE, 0xFF, 3]), (Ok(Pair(-2, 3)), 0));
    assert_eq!(draw::<Marker>(&[]), (Ok(Marker), 0));
    assert_eq!(draw::<Empty>(&[0]), (Err(Error::EmptyChoose), 1));
    assert_eq!(draw::<Option<Empty>>(&[0]), (Ok(None), 0));
}

#[test]
fn past_the_depth_bound_only_variants_that_cannot_recurse_are_chosen() {
    // Every byte asks for a node; from depth 3 on the leaf is the only choice,
    // and a single choice reads no byte.
    let bytes = [1u8; 16];
    let mut u = Unstructured::new(&bytes).with_depth(2, 10);
    let tree = Tree::arbitrary(&mut u).unwrap();
    let leaf = |v| Box::new(Tree::Leaf(v));
    let node = |a, b| Box::new(Tree::Node(a, b));
    assert_eq!(Box::new(tree), node(node(leaf(1), leaf(1)), node(leaf(1), leaf(1))));
    assert_eq!(u.deepest(), 3);
    assert_eq!(u.len(), 16 - 3 - 4);
}

#[test]
fn every_draw_of_a_type_without_a_way_out_ends_at_the_depth_limit() {
    let bytes = [0u8; 64];
    let mut u = Unstructured::new(&bytes).with_depth(1, 5);
    assert_eq!(Chain::arbitrary(&mut u).err(), Some(Error::TooDeep));
    assert_eq!((u.depth(), u.deepest()), (0, 5));
    // Through another type the bound still finds the way out, one level further down.
    let mut u = Unstructured::new(&bytes).with_depth(1, 5);
    assert_eq!(Ping::arbitrary(&mut u), Ok(Ping::Pong(Box::new(Pong::Stop))));
    assert_eq!(u.len(), 64);
    let mut u = Unstructured::new(&[0, 0, 0, 0]).with_depth(3, 5);
    assert_eq!(
        Ping::arbitrary(&mut u),
        Ok(Ping::Pong(Box::new(Pong::Ping(Box::new(Ping::Pong(Box::new(Pong::Stop)))))))
    );
    // With the default limit a long chain ends too, far from the stack's end.
    assert_eq!(draw::<Chain>(&[]).0.err(), Some(Error::TooDeep));
}
