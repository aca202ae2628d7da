#!/bin/sh
# An MCP server that will not end on its own: it ignores SIGTERM, SIGHUP and SIGINT and
# the end of its input, and leaves a grandchild that ignores them too (detached: never
# waited for, still in its process group). Writes "<server pid> <grandchild pid>" to the
# file named by $1, once both run, then answers initialize and tools/list (no tools).
trap '' TERM HUP INT
sleep 3600 </dev/null >/dev/null 2>&1 &
echo "$$ $!" > "$1.part" && mv "$1.part" "$1"
while IFS= read -r line; do
    case "$line" in
    *'"initialize"'*)
        printf '%s\n' '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"stubborn","version":"1"}}}'
        ;;
    *'"tools/list"'*)
        printf '%s\n' '{"jsonrpc":"2.0","id":2,"result":{"tools":[]}}'
        break
        ;;
    esac
done
exec sleep 3600 </dev/null
