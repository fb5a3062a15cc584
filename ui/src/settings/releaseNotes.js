// What changed in each version, newest first, as shown under "Novidades".
export const releaseNotes = [
  {
    version: '0.2.3',
    date: '2026-10-30',
    notes: [
      'Widget com o uso da semana (ou do mês): um anel fino dentro do anel da sessão, que fica vermelho a partir de 90%.',
      'Valores estimados recolhíveis: clique no título para fechar; fechado mostra só o valor de hoje. Cada IA lembra a sua escolha.',
      'Tema: em Configurações › Aparência, escolha Sistema, Claro ou Escuro, independente do modo do Windows.',
    ],
  },
  {
    version: '0.2.2',
    date: '2026-10-28',
    notes: [
      'Tempo de uso por modelo: no quadro Tempo de uso · 7 dias, escolha IA ou Modelo (Opus 5.5, GPT-6 Luna…).',
      'Leitura dos logs muito mais rápida: depois da primeira vez, só lê o que é novo.',
      'Os modelos e custos aparecem assim que a leitura termina, sem esperar a próxima atualização; enquanto isso, o card avisa que está lendo.',
      'Novidades nas Configurações: o que entrou em cada versão.',
    ],
  },
  {
    version: '0.2.1',
    date: '2026-10-28',
    notes: [
      'Configurações reorganizadas em 4 grupos: Suas IAs, Widget, Bandeja e sistema, Sobre.',
      'A pasta de login fica dentro de cada IA: clique no local embaixo do nome para trocar.',
      'Textos sem cortes, troca de IA do widget com botões (5s a 60s) e áreas de clique maiores.',
    ],
  },
  {
    version: '0.2.0',
    date: '2026-10-28',
    notes: [
      'Modelos por IA: no fim de cada card, "Modelos · 7 dias" mostra a fatia, os tokens e o custo de cada modelo (Claude e ChatGPT).',
      '"Cache poupou": quanto o cache economizou em preço de API nos últimos 7 dias.',
      'ChatGPT agora mostra tokens por dia (sem preço oficial dos modelos GPT, não mostra custo).',
      'Botão Verificar atualizações nas Configurações.',
    ],
  },
  {
    version: '0.1.1',
    date: '2026-10-28',
    notes: [
      'Atualização automática: o rodapé avisa quando há versão nova e atualiza com um clique.',
      'Opção Sempre visível na bandeja (Windows 11).',
      'Texto do widget centralizado com o anel.',
    ],
  },
  {
    version: '0.1.0',
    date: '2026-10-28',
    notes: [
      'Widget animado: a logo vira ao trocar de IA, o anel desliza até o novo % e a ponta pulsa.',
      'Com dois prazos de reset, o widget alterna entre eles (5h · … e 7d · …).',
      'Logo oficial no cabeçalho e opção de desligar as animações.',
    ],
  },
];

// "30 de out." for 2026-10-30: the day and short month name in pt-BR, taken at local noon so that no
// time zone moves the date to the day before or after.
export function formatReleaseDate(isoDate) {
  const [y, m, d] = isoDate.split('-').map(Number);
  return new Date(y, m - 1, d, 12).toLocaleDateString('pt-BR', { day: 'numeric', month: 'short' });
}
