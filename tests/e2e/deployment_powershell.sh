#!/usr/bin/env bash
# The PowerShell of the deployment guide, parsed: every ```powershell block of docs/deployment.md
# goes through the tree-sitter PowerShell grammar, and a block with a syntax error (an ERROR or
# MISSING node) fails the test. No PowerShell runs on Debian: this checks the syntax only.
# The grammar and its Node.js binding come from the npm registry into PARSER_DIR the first time.
# Usage: deployment_powershell.sh DEPLOYMENT_MD PARSER_DIR
set -u
guide=$(readlink -f "$1")
parser=$2
command -v node >/dev/null && command -v npm >/dev/null || { echo "FAIL: node and npm are not installed (Debian: nodejs npm)"; exit 1; }
mkdir -p "$parser"
parser=$(readlink -f "$parser")
if [ ! -d "$parser/node_modules/tree-sitter-powershell" ] || [ ! -d "$parser/node_modules/tree-sitter" ]; then
  # Where a prebuilt binding does not load (an older C++ library), npm builds it with node-gyp.
  (cd "$parser" && npm install --no-audit --no-fund --no-save \
     tree-sitter@0.25.1 tree-sitter-powershell@0.26.4) >"$parser/npm.log" 2>&1 \
    || { echo "FAIL: npm install of the PowerShell grammar"; cat "$parser/npm.log"; exit 1; }
fi
cat >"$parser/parse.mjs" <<'JS'
// Parses each ```powershell block of a Markdown file; prints every syntax error with its line.
import fs from 'node:fs';
import Parser from 'tree-sitter';
import PowerShell from 'tree-sitter-powershell';
const text = fs.readFileSync(process.argv[2], 'utf8');
const parser = new Parser();
parser.setLanguage(PowerShell);
const lines = text.split('\n');
let blocks = 0, errors = 0, start = -1, indent = '';
for (let i = 0; i < lines.length; ++i) {
  const fence = lines[i].match(/^(\s*)```(\w*)\s*$/);
  if (!fence) continue;
  if (start < 0 && fence[2] === 'powershell') { start = i + 1; indent = fence[1]; continue; }
  if (start < 0 || fence[2] !== '') continue;
  const code = lines.slice(start, i).map((l) => (l.startsWith(indent) ? l.slice(indent.length) : l)).join('\n');
  ++blocks;
  const walk = (node) => {
    if (node.type === 'ERROR' || node.isMissing) {
      ++errors;
      console.log(`line ${start + 1 + node.startPosition.row}: syntax error at ${JSON.stringify(node.text.slice(0, 60))}`);
      return;
    }
    for (const child of node.children) walk(child);
  };
  walk(parser.parse(code).rootNode);
  start = -1;
}
console.log(`${blocks} PowerShell blocks, ${errors} syntax errors`);
process.exit(blocks > 0 && errors === 0 ? 0 : 1);
JS
cd "$parser" && node --no-deprecation parse.mjs "$guide"
