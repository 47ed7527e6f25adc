#!/usr/bin/env bash
# kestrill-cli.exe under Wine against a model on 127.0.0.1: a chatbot turn saved as a new chat,
# the chat continued and listed (written and read back by the Windows file layer), a text
# attachment in CP949, and an agent turn that runs a console command through cmd.exe.
#
#   tests/windows/cli_turns.sh PATH/TO/kestrill-cli.exe
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cli=$(realpath "$1")
run_wine() { "$here/../../cmake/wine-run.sh" "$@"; }

work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
docs=$work/문서
mkdir -p "$docs/Kestrill"
# The command tool switched on: a tool the settings leave out is never run, whatever is allowed.
printf '[Model]\r\nSelected=1\r\nOpenAIKey=test-key\r\nOpenAIModel=gpt-test\r\n[Tools]\r\nCommand=1\r\n' >"$docs/Kestrill/Kestrill.Ini"

export FAKE_LOG=$work/requests.jsonl FAKE_COMMAND='echo kestrill-%OS%'
coproc MODEL { exec python3 "$here/fake_model.py"; }
server=$MODEL_PID
read -r port <&"${MODEL[0]}"
export KESTRILL_OPENAI_URL=http://127.0.0.1:$port
# As Windows names it: Wine's drive Z: is the Unix root.
export KESTRILL_DOCUMENTS_DIR=Z:$docs

fail() { echo "cli_turns: FAIL: $*" >&2; for f in "$work"/err*; do echo "--- $f" >&2; cat "$f" >&2; done; exit 1; }
expect() {  # file, text it must contain
  grep -qF -- "$2" "$1" || { echo "--- $1:" >&2; cat "$1" >&2; fail "no '$2' in $(basename "$1")"; }
}

echo "cli_turns: a chatbot turn, saved"
run_wine "$cli" --mode chatbot --save "삼성전자 주가는?" >"$work/out1" 2>"$work/err1" || fail "first turn failed"
expect "$work/out1" "답: 삼성전자 주가는?"
expect "$work/err1" "저장됨: "
chat=$(sed -n 's/^저장됨: //p' "$work/err1" | tr -d '\r')
saved=$(ls "$docs/Kestrill"/*.json | grep -v -e catalog -e '\.meta\.json$' | head -1)
[ -n "$saved" ] || fail "no chat file in the data folder"
expect "$saved" "삼성전자 주가는?"

echo "cli_turns: the chat continued and listed"
run_wine "$cli" --mode chatbot --chat "$chat" "두 번째 질문" >"$work/out2" 2>"$work/err2" || fail "second turn failed"
expect "$work/out2" "답: 두 번째 질문"
tail -1 "$FAKE_LOG" >"$work/second-request"
expect "$work/second-request" "삼성전자 주가는?"  # the saved past went with the question
expect "$saved" "두 번째 질문"
run_wine "$cli" --list >"$work/list" 2>&1 || fail "--list failed"
expect "$work/list" "$(basename "$saved")"

echo "cli_turns: a CP949 text attachment"
printf '현대차 메모: 영업이익 증가\r\n' | iconv -f UTF-8 -t CP949 >"$work/memo.txt"
run_wine "$cli" --mode chatbot --attach "$work/memo.txt" "메모 요약" >"$work/out3" 2>"$work/err3" || fail "attachment turn failed"
tail -1 "$FAKE_LOG" >"$work/third-request"
expect "$work/third-request" "현대차 메모: 영업이익 증가"

echo "cli_turns: an agent turn running a console command"
run_wine "$cli" --mode agent --allow-commands "폴더 확인" >"$work/out4" 2>"$work/err4" || fail "agent turn failed"
expect "$work/err4" "echo kestrill-%OS%"
expect "$work/out4" "도구: kestrill-Windows_NT"
echo "cli_turns: all passed"
