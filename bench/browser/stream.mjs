// Streams the answer from /v1/chat/completions (OpenAI's server-sent events), renders all of
// the Markdown received so far (GFM, KaTeX, highlight.js) once per animation frame while text
// arrives, keeps the end in view, and posts its figures: /half when half the answer is in,
// /done once the frame after the last render has come.
import hljs from '/hljs-common.mjs';

const md = markdownit({
  html: false,
  linkify: true,
  highlight(code, lang) {
    if (lang && hljs.getLanguage(lang))
      return hljs.highlight(code, { language: lang, ignoreIllegals: true }).value;
    return md.utils.escapeHtml(code);
  },
})
  .use(markdownitFootnote)
  .use(markdownitTaskLists)
  .use(texmath, { engine: katex, delimiters: ['dollars', 'brackets'], katexOptions: { throwOnError: false } });

const params = new URLSearchParams(location.search);
const expected = Number(params.get('chars') || 0);
const answer = document.getElementById('answer');
let text = '';
let shown = -1;
let renders = 0;
let ended = false;
let endedAt = 0;
let halfSent = false;
const post = (path, body) => fetch(path, { method: 'POST', body: JSON.stringify(body || {}) });

function frame() {
  if (text.length !== shown) {
    answer.innerHTML = md.render(text);
    shown = text.length;
    ++renders;
    const page = document.scrollingElement;
    page.scrollTop = page.scrollHeight;
  }
  if (ended && shown === text.length) {
    // the frame after the last render: that render is on screen
    requestAnimationFrame(() => post('/done', {
      renders, chars: text.length, behindMs: performance.now() - endedAt,
    }));
    return;
  }
  requestAnimationFrame(frame);
}

async function stream() {
  const response = await fetch('/v1/chat/completions', { method: 'POST', body: '{"stream":true}' });
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  requestAnimationFrame(frame);
  for (;;) {
    const { value, done } = await reader.read();
    if (done)
      break;
    buffer += decoder.decode(value, { stream: true });
    let at;
    while ((at = buffer.indexOf('\n\n')) >= 0) {
      const event = buffer.slice(0, at);
      buffer = buffer.slice(at + 2);
      for (const line of event.split('\n')) {
        if (!line.startsWith('data: ') || line === 'data: [DONE]')
          continue;
        const delta = JSON.parse(line.slice(6)).choices?.[0]?.delta?.content;
        if (delta)
          text += delta;
      }
    }
    if (!halfSent && expected > 0 && text.length >= expected / 2) {
      halfSent = true;
      post('/half');
    }
  }
  ended = true;
  endedAt = performance.now();
}

stream();
