// Renders a Markdown answer to a standalone HTML page the way a common web chat client does:
// GitHub-flavoured Markdown, KaTeX for $…$, $$…$$, \(…\) and \[…\], highlight.js for code.
// Usage: node render.mjs ANSWER.md OUT.html [light|dark]
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
const MarkdownIt = require('markdown-it');
const footnote = require('markdown-it-footnote');
const taskLists = require('markdown-it-task-lists');
const texmath = require('markdown-it-texmath');
const katex = require('katex');
const hljs = require('highlight.js');

const [input, output, theme = 'light'] = process.argv.slice(2);
if (!input || !output) {
  console.error('usage: node render.mjs ANSWER.md OUT.html [light|dark]');
  process.exit(2);
}
const md = new MarkdownIt({
  html: true, // raw HTML: the small safe subset chat clients draw (see allowedHtml), the rest as text
  linkify: true,
  highlight(code, lang) {
    if (lang && hljs.getLanguage(lang))
      return hljs.highlight(code, { language: lang, ignoreIllegals: true }).value;
    return md.utils.escapeHtml(code);
  },
})
  .use(footnote)
  .use(taskLists)
  .use(texmath, { engine: katex, delimiters: ['dollars', 'brackets'], katexOptions: { throwOnError: false } });

// Tags drawn as HTML (formatting, line breaks, disclosure blocks; <details> may be written open);
// any other tag shows as the text it was written as.
const allowed = /^<\/?(b|i|em|strong|u|s|del|mark|sub|sup|kbd|code|br|p|summary|details(\s+open)?)\s*\/?>$/i;
const allowedHtml = (html) =>
  html.replace(/<!--[\s\S]*?-->|<[^>]*>?/g, (tag) =>
    tag.startsWith('<!--') ? '' : allowed.test(tag) ? tag : md.utils.escapeHtml(tag));
md.renderer.rules.html_block = (tokens, i) => allowedHtml(tokens[i].content);
md.renderer.rules.html_inline = (tokens, i) => allowedHtml(tokens[i].content);

const here = path.dirname(new URL(import.meta.url).pathname);
const mod = (p) => path.join(here, 'node_modules', p);
const css = [
  fs.readFileSync(mod(theme === 'dark' ? 'github-markdown-css/github-markdown-dark.css'
                                        : 'github-markdown-css/github-markdown-light.css'), 'utf8'),
  fs.readFileSync(mod(theme === 'dark' ? 'highlight.js/styles/github-dark.css'
                                        : 'highlight.js/styles/github.css'), 'utf8'),
].join('\n');
const body = md.render(fs.readFileSync(input, 'utf8'));
const bg = theme === 'dark' ? '#0d1117' : '#ffffff';
fs.writeFileSync(output, `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="file://${mod('katex/dist/katex.min.css')}">
<style>${css}
body { margin: 0; background: ${bg}; }
.markdown-body { box-sizing: border-box; width: 720px; padding: 16px; }
</style></head><body><article class="markdown-body">${body}</article></body></html>`);
