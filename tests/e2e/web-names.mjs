// The names that the files of one joined script share. The page script, the
// phone client and the power map with its 3D view are written one file per
// view or job in web-src/ and joined, in the order web-src/CMakeLists.txt
// lists them, into one scope: the global scope of web/app.js, and the
// function that web/tunnel.js, web/map.js and web/map3d.js (an ES module)
// open in their first file and close in their last. Each file defines one
// namespace object there and owns it. The check finds what the join would
// hide until a page runs into it:
// - a name that a file uses and no file defines (nor the browser);
// - a name that two files define, or one file defining more than one;
// - a member that a file reads or calls on a namespace that has no such member;
// - a file setting a member of another file's namespace (or something inside it);
// - a file using, while the script loads, a namespace of a file joined after it;
// - a local name that hides a namespace from the function around it.
// Across the joined scripts (checkWindow), what they share through the
// browser's window: the page script's namespaces (its global names) and the
// members the others set on window (the function's first parameter, where it
// has one, is window too). It finds:
// - a window member that two files set (or a namespace that a file sets again);
// - a window member read that no file sets and the browser does not have;
// - a member read on a window member that its object has not;
// - a namespace named like the browser's own member of window.
import * as acorn from 'acorn';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

// What the browser (and the language) define: the only free names allowed.
export const BROWSER = new Set([
  'Array', 'ArrayBuffer', 'Blob', 'Boolean', 'DataView', 'Date', 'Element', 'Error', 'Event', 'EventSource',
  'FileReader', 'Infinity', 'Intl', 'JSON', 'Map', 'Math', 'MutationObserver', 'NaN', 'Number', 'Object', 'Promise', 'RangeError',
  'RegExp', 'Set', 'String', 'Symbol', 'TextDecoder', 'TextEncoder', 'TypeError', 'URL', 'Uint8Array',
  'WebSocket', 'clearInterval', 'clearTimeout', 'console', 'crypto', 'decodeURIComponent', 'document',
  'encodeURIComponent', 'fetch', 'getComputedStyle', 'indexedDB', 'isFinite', 'isNaN', 'localStorage',
  'location', 'matchMedia', 'navigator', 'parseFloat', 'parseInt', 'requestAnimationFrame', 'setInterval',
  'setTimeout', 'undefined', 'window',
]);

// The parts of one joined script ("app" or "tunnel"), in the build's order;
// the page script's first, the settings' bounds, is made by the build from
// the program's table, and is taken from the joined file.
export function partsOf(top, script) {
  const list = readFileSync(join(top, 'web-src', 'CMakeLists.txt'), 'utf8');
  const m = new RegExp('set\\(web_' + script + '_parts\\s+([^)]*)\\)').exec(list);
  if (!m) throw new Error('web-src/CMakeLists.txt lists no parts of ' + script);
  // A part is a file of the script's own folder, or one named with its folder.
  const parts = m[1].trim().split(/\s+/).map((p) => {
    const file = (p.includes('/') ? p : script + '/' + p) + '.js';
    return { name: 'web-src/' + file, text: readFileSync(join(top, 'web-src', file), 'utf8') };
  });
  const made = new RegExp('set\\(web_' + script + '_bounds\\s+([^)]*)\\)').exec(list);
  if (made) {
    const name = made[1].trim();
    const joined = readFileSync(join(top, 'web', script + '.js'), 'utf8');
    const head = '// ==== ' + name + ' ====\n';
    if (!joined.startsWith(head)) throw new Error('web/' + script + '.js does not begin with ' + name + ': run the build');
    parts.unshift({ name, text: joined.slice(head.length, joined.indexOf('\n// ==== ', head.length)) });
  }
  return parts;
}

class Scope {
  constructor(parent, fn) {
    this.parent = parent;
    this.fn = fn; // the function (or program) whose scope this is, for var
    this.names = new Map(); // name -> declaring node
  }
  functionScope() {
    let s = this;
    while (s.parent && s.fn === s.parent.fn) s = s.parent;
    return s;
  }
  lookup(name) {
    for (let s = this; s; s = s.parent) if (s.names.has(name)) return s;
    return null;
  }
}

const SKIP = new Set(['type', 'start', 'end', 'loc', 'range']);

function children(node) {
  const out = [];
  for (const k of Object.keys(node)) {
    if (SKIP.has(k)) continue;
    const v = node[k];
    if (Array.isArray(v)) { for (const c of v) if (c && typeof c.type === 'string') out.push(c); }
    else if (v && typeof v.type === 'string') out.push(v);
  }
  return out;
}

// The innermost member access of a chain (a.b.c -> a.b) when the chain
// starts at a name; null otherwise.
function baseOf(expr) {
  let e = expr;
  while (e.type === 'MemberExpression' && e.object.type === 'MemberExpression') e = e.object;
  return e.type === 'MemberExpression' && e.object.type === 'Identifier' ? e : null;
}

// parts: [{ name, text }] in the order they are joined; wrapped: the first
// part opens a function that the last closes, and the files share its scope;
// module: the joined file is an ES module.
export function checkNames(parts, options = {}) {
  return scan(parts, options).problems;
}

// The check of one joined script, and what checkWindow needs from it.
function scan(parts, { wrapped = false, module = false } = {}) {
  let text = '';
  const ranges = [];
  parts.forEach((p, i) => {
    if (i) text += '\n';
    text += '// ==== ' + p.name + ' ====\n';
    const line = text.split('\n').length;
    ranges.push({ name: p.name, from: text.length, line });
    text += p.text;
  });
  let ast;
  try {
    ast = acorn.parse(text, { ecmaVersion: 2017, sourceType: module ? 'module' : 'script', locations: true });
  } catch (e) {
    return { problems: ['the joined script does not parse: ' + e.message] };
  }
  const partOf = (node) => {
    for (let i = ranges.length - 1; i >= 0; i--) if (node.start >= ranges[i].from) return i;
    return 0;
  };
  const where = (node) => { const r = ranges[partOf(node)]; return r.name + ':' + (node.loc.start.line - r.line + 1); };
  const problems = [];

  // One walk: scopes with their declarations (hoisted as the language does),
  // and every reference with the scope it sits in.
  const program = new Scope(null, ast);
  let shared = program;
  const refs = []; // every name used: { id, scope, loadTime, part }
  // every member of a name read or set: { id, member, write, inside (something inside
  // it is set), scope, part, node, value (what a plain assignment sets it to) }
  const members = [];
  const chains = []; // every member of a member of a name: { id, first, member, scope, part, node }
  const iifes = new Set();
  const stack = []; // the functions around the node being walked
  let root = ''; // the opening function's first parameter: the browser's window

  if (wrapped) {
    const first = ast.body.find((s) => s.type === 'ExpressionStatement' && !s.directive);
    const call = first && first.expression.type === 'CallExpression' ? first.expression : null;
    if (!call || call.callee.type !== 'FunctionExpression') return { problems: ['the first part does not open a function for the others'] };
  }

  const locals = []; // names declared inside a file's functions and blocks
  const declare = (scope, id) => {
    if (scope.names.has(id.name) && scope === shared) {
      problems.push(id.name + ' is defined twice: ' + where(scope.names.get(id.name)) + ' and ' + where(id));
    }
    if (!scope.names.has(id.name)) scope.names.set(id.name, id);
    if (scope !== program) locals.push([id, scope]);
  };
  const declarePattern = (scope, p) => {
    if (!p) return;
    if (p.type === 'Identifier') declare(scope, p);
    else if (p.type === 'ObjectPattern') p.properties.forEach((q) => declarePattern(scope, q.type === 'RestElement' ? q.argument : q.value));
    else if (p.type === 'ArrayPattern') p.elements.forEach((q) => declarePattern(scope, q));
    else if (p.type === 'AssignmentPattern') { declarePattern(scope, p.left); walk(p.right, scope, p); }
    else if (p.type === 'RestElement') declarePattern(scope, p.argument);
  };
  const loadTime = () => stack.every((f) => f === shared.fn || iifes.has(f));

  function walkFunction(fn, scope, parent) {
    if (parent && parent.type === 'CallExpression' && parent.callee === fn) iifes.add(fn);
    const inner = new Scope(scope, fn);
    if (fn.type === 'FunctionExpression' && fn.id) declare(inner, fn.id);
    inner.names.set('arguments', fn);
    stack.push(fn);
    fn.params.forEach((p) => declarePattern(inner, p));
    if (wrapped && shared === program && parent && parent.type === 'CallExpression' && parent.callee === fn) {
      shared = inner;
      root = fn.params.length && fn.params[0].type === 'Identifier' ? fn.params[0].name : '';
    }
    if (fn.body.type === 'BlockStatement') fn.body.body.forEach((s) => walk(s, inner, fn.body));
    else walk(fn.body, inner, fn);
    stack.pop();
  }

  function walk(node, scope, parent) {
    switch (node.type) {
      case 'FunctionDeclaration':
        declare(scope, node.id);
        walkFunction(node, scope, parent);
        return;
      case 'FunctionExpression':
      case 'ArrowFunctionExpression':
        walkFunction(node, scope, parent);
        return;
      case 'ClassDeclaration':
        declare(scope, node.id);
        break;
      case 'ImportDeclaration':
        node.specifiers.forEach((s) => declare(scope, s.local));
        return;
      case 'VariableDeclaration': {
        const target = node.kind === 'var' ? scope.functionScope() : scope;
        for (const d of node.declarations) {
          declarePattern(target, d.id);
          if (d.init) walk(d.init, scope, d);
        }
        return;
      }
      case 'BlockStatement':
      case 'SwitchStatement':
      case 'ForStatement':
      case 'ForInStatement':
      case 'ForOfStatement': {
        const inner = new Scope(scope, scope.fn);
        for (const c of children(node)) walk(c, inner, node);
        return;
      }
      case 'CatchClause': {
        const inner = new Scope(scope, scope.fn);
        declarePattern(inner, node.param);
        walk(node.body, inner, node);
        return;
      }
      case 'LabeledStatement':
        walk(node.body, scope, node);
        return;
      case 'BreakStatement':
      case 'ContinueStatement':
        return;
      case 'MemberExpression': {
        if (node.object.type === 'Identifier' && !node.computed) {
          const write = (parent.type === 'AssignmentExpression' && parent.left === node) || parent.type === 'UpdateExpression' ||
            (parent.type === 'UnaryExpression' && parent.operator === 'delete');
          const value = parent.type === 'AssignmentExpression' && parent.left === node ? parent.right : null;
          members.push({ id: node.object, member: node.property.name, write, scope, part: partOf(node), node, value });
        }
        if (node.object.type === 'MemberExpression' && node.object.object.type === 'Identifier' && !node.computed && !node.object.computed) {
          chains.push({ id: node.object.object, first: node.object.property.name, member: node.property.name, scope, part: partOf(node), node });
        }
        walk(node.object, scope, node);
        if (node.computed) walk(node.property, scope, node);
        return;
      }
      case 'AssignmentExpression':
      case 'UpdateExpression':
      case 'UnaryExpression': {
        // Something set inside a member: a.b.c = 1 sets part of a.b.
        const target = node.type === 'AssignmentExpression' ? node.left : node.argument;
        if (target.type === 'MemberExpression' && (node.type !== 'UnaryExpression' || node.operator === 'delete')) {
          const base = baseOf(target);
          if (base && base !== target && !base.computed) {
            members.push({ id: base.object, member: base.property.name, write: true, inside: true, scope, part: partOf(node), node: base });
          }
        }
        break;
      }
      case 'Property':
        if (node.computed) walk(node.key, scope, node);
        walk(node.value, scope, node);
        return;
      case 'MethodDefinition':
        if (node.computed) walk(node.key, scope, node);
        walk(node.value, scope, node);
        return;
      case 'Identifier':
        refs.push({ id: node, scope, loadTime: loadTime(), part: partOf(node) });
        return;
      default:
        break;
    }
    for (const c of children(node)) walk(c, scope, node);
  }
  ast.body.forEach((s) => walk(s, program, ast));

  // The shared scope's names, by the part that defines them.
  const owner = new Map();
  const byPart = new Map();
  for (const [name, id] of shared.names) {
    if (name === 'arguments') continue;
    const p = partOf(id);
    owner.set(name, p);
    if (!byPart.has(p)) byPart.set(p, []);
    byPart.get(p).push(id);
  }
  for (const [p, ids] of byPart) {
    if (ids.length > 1) problems.push(ranges[p].name + ' defines ' + ids.length + ' names where it owns one: ' + ids.map((i) => i.name).join(', '));
  }

  // Namespaces: the members each one has.
  // A namespace is an object, or the object a function called at once
  // returns: the one it builds in a local (var my = {...}; my.k = ...;
  // Object.assign(my, {...})) or an object written in the return.
  const spaces = new Map(); // name -> Set of members
  const keysOf = (obj) => obj.properties.filter((q) => q.type === 'Property' && !q.computed)
    .map((q) => (q.key.type === 'Identifier' ? q.key.name : String(q.key.value)));
  const declarator = (id) => {
    let found = null;
    (function find(n) {
      if (found || !n || typeof n.type !== 'string') return;
      if (n.type === 'VariableDeclarator' && n.id === id) { found = n; return; }
      for (const c of children(n)) find(c);
    })(ast);
    return found;
  };
  for (const [name, id] of shared.names) {
    if (name === 'arguments') continue;
    const d = declarator(id);
    if (!d || !d.init) continue;
    const set = new Set();
    if (d.init.type === 'ObjectExpression') {
      keysOf(d.init).forEach((k) => set.add(k));
    } else if (d.init.type === 'CallExpression' && d.init.callee.type === 'FunctionExpression') {
      const fn = d.init.callee;
      let local = null;
      const take = (arg) => {
        if (!arg) return;
        if (arg.type === 'ObjectExpression') keysOf(arg).forEach((k) => set.add(k));
        else if (arg.type === 'Identifier') local = arg.name;
        else if (arg.type === 'CallExpression' && arg.callee.type === 'MemberExpression' &&
          arg.callee.object.name === 'Object' && arg.callee.property.name === 'assign' && arg.arguments[0].type === 'Identifier') {
          local = arg.arguments[0].name;
        }
      };
      for (const s of fn.body.body) if (s.type === 'ReturnStatement') take(s.argument);
      if (local) {
        for (const s of fn.body.body) {
          if (s.type !== 'VariableDeclaration') continue;
          for (const v of s.declarations) if (v.id.name === local && v.init && v.init.type === 'ObjectExpression') keysOf(v.init).forEach((k) => set.add(k));
        }
        for (const m of members) {
          if (m.id.name === local && m.node.start >= fn.start && m.node.end <= fn.end && m.write && m.node.object === m.id) set.add(m.member);
        }
        (function assigns(n) {
          if (!n || typeof n.type !== 'string') return;
          if (n.type === 'CallExpression' && n.callee.type === 'MemberExpression' && n.callee.object.name === 'Object' &&
            n.callee.property.name === 'assign' && n.arguments[0] && n.arguments[0].name === local) {
            n.arguments.slice(1).forEach((a) => { if (a.type === 'ObjectExpression') keysOf(a).forEach((k) => set.add(k)); });
          }
          for (const c of children(n)) assigns(c);
        })(fn.body);
      }
    } else continue;
    spaces.set(name, set);
  }

  // A local of a shared name hides it from the rest of its function: a
  // call into that namespace there reaches the local instead.
  for (const [id, scope] of locals) {
    if (scope !== shared && owner.has(id.name)) problems.push(where(id) + ': ' + id.name + ' hides the namespace of ' + ranges[owner.get(id.name)].name);
  }
  // Every free name: a shared one, or the browser's.
  const reported = new Set();
  for (const r of refs) {
    const s = r.scope.lookup(r.id.name);
    if (!s) {
      if (BROWSER.has(r.id.name)) continue;
      const key = r.id.name + '@' + r.part;
      if (reported.has(key)) continue;
      reported.add(key);
      problems.push(where(r.id) + ': ' + r.id.name + ' is defined in no file');
    } else if (s === shared && owner.has(r.id.name) && r.loadTime && owner.get(r.id.name) > r.part) {
      problems.push(where(r.id) + ': ' + r.id.name + ' is used while the script loads, before ' + ranges[owner.get(r.id.name)].name + ' defines it');
    }
  }
  for (const m of members) {
    if (m.scope.lookup(m.id.name) !== shared || !spaces.has(m.id.name)) continue;
    const name = m.id.name;
    if (!m.write && !spaces.get(name).has(m.member)) {
      problems.push(where(m.node) + ': ' + name + ' has no member ' + m.member);
    }
    if (m.write && owner.get(name) !== m.part) {
      problems.push(where(m.node) + ': sets ' + name + '.' + m.member + ', which ' + ranges[owner.get(name)].name + ' owns');
    }
  }

  // What the script shares through window: its global names (a plain
  // script's shared scope is the global one), and the members it sets on
  // window or reads there.
  const isWindow = (id, scope) => (id.name === 'window' && !scope.lookup('window')) ||
    (root !== '' && id.name === root && scope.lookup(root) === shared);
  const globals = [];
  if (shared === program && !module) {
    for (const [name, id] of shared.names) {
      if (name !== 'arguments') globals.push({ name, where: where(id), file: ranges[partOf(id)].name, members: spaces.get(name) || null });
    }
  }
  const sets = [], reads = [];
  for (const m of members) {
    if (!isWindow(m.id, m.scope) || m.inside) continue;
    const use = { name: m.member, where: where(m.node), file: ranges[m.part].name };
    if (m.write) sets.push(Object.assign(use, { members: m.value && m.value.type === 'ObjectExpression' ? new Set(keysOf(m.value)) : null }));
    else reads.push(use);
  }
  const deep = chains.filter((c) => isWindow(c.id, c.scope))
    .map((c) => ({ name: c.first, member: c.member, where: where(c.node) }));
  return { problems, globals, sets, reads, deep };
}

// The browser's own members of window that the scripts read, and others a
// namespace could be named like by mistake (each would be taken, or hidden).
export const WINDOW = new Set([...BROWSER,
  'addEventListener', 'cancelAnimationFrame', 'close', 'closed', 'confirm', 'devicePixelRatio', 'event', 'external',
  'frames', 'history', 'innerHeight', 'innerWidth', 'IntersectionObserver', 'isSecureContext', 'length', 'name', 'open',
  'opener', 'origin', 'parent', 'print', 'ResizeObserver', 'screen', 'scrollBy', 'scrollTo', 'self', 'status', 'top',
]);

// scripts: [{ parts, wrapped, module }], one for each joined file the page loads.
export function checkWindow(scripts) {
  const problems = [];
  const owners = new Map(); // window member -> { where, file, members }
  const own = (d, what) => {
    if (WINDOW.has(d.name)) problems.push(d.where + ': ' + what + ' is the browser\'s window.' + d.name);
    const had = owners.get(d.name);
    if (!had) owners.set(d.name, d);
    else if (had.file !== d.file) problems.push('window.' + d.name + ' is set twice: ' + had.where + ' and ' + d.where);
  };
  const scans = scripts.map((s) => scan(s.parts, s));
  for (const sc of scans) {
    for (const g of sc.globals || []) own(g, g.name);
    for (const s of sc.sets || []) own(s, 'window.' + s.name);
  }
  for (const sc of scans) {
    for (const r of sc.reads || []) {
      if (!owners.has(r.name) && !WINDOW.has(r.name)) problems.push(r.where + ': window.' + r.name + ' is set by no file');
    }
    for (const d of sc.deep || []) {
      const o = owners.get(d.name);
      if (o && o.members && !o.members.has(d.member)) problems.push(d.where + ': window.' + d.name + ' has no member ' + d.member);
    }
  }
  return problems;
}
