#!/bin/sh
# Feeds weburl-parse a few lines and compares its answers.
set -eu
tool=$1
out=$(printf '%s\n' '["https://EXAMPLE.com:443/a/../b?q#h"]' '["x", "https://a.example/b/c"]' \
  '["no scheme"]' 'not json' | "$tool" || true)
expected='{"hash":"#h","host":"example.com","hostname":"example.com","href":"https://example.com/b?q#h","origin":"https://example.com","password":"","pathname":"/b","port":"","protocol":"https:","search":"?q","username":""}
{"hash":"","host":"a.example","hostname":"a.example","href":"https://a.example/b/x","origin":"https://a.example","password":"","pathname":"/b/x","port":"","protocol":"https:","search":"","username":""}
{"failure":true}
{"error":"expected a JSON array of one or two strings"}'
[ "$out" = "$expected" ] || { echo "url mode gave:"; echo "$out"; exit 1; }
out=$(printf '%s\n' '["https://*.korvo.example", "https://korvo.example/"]' \
  '["https://:sub.korvo.example/:id", "https://a.korvo.example/7"]' | "$tool" --remote-pattern)
expected='{"match":false}
{"hash":{"groups":{"0":""},"input":""},"hostname":{"groups":{"sub":"a"},"input":"a.korvo.example"},"match":true,"password":{"groups":{"0":""},"input":""},"pathname":{"groups":{"id":"7"},"input":"/7"},"port":{"groups":{},"input":""},"protocol":{"groups":{},"input":"https"},"search":{"groups":{"0":""},"input":""},"username":{"groups":{"0":""},"input":""}}'
[ "$out" = "$expected" ] || { echo "pattern mode gave:"; echo "$out"; exit 1; }
