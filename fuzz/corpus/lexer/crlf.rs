let a = "crlf
line";
let b = 1;
