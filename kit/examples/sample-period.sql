-- A tiny period for the example hosts: company 01, unit MATRIZ, one customer,
-- one item with its default accounts, two invoices of March 2024 to post and
-- one of April that a posting up to 31/03/2024 leaves alone. Values are
-- written at the full width of their columns, as the modules compare them.

INSERT INTO SUPAEMPR (AEMPR_TIPO, AEMPR_CODIGO, AEMPR_NOME, AEMPR_CONTA)
VALUES ('C', '00001', 'Comercial Andrade Ltda', '11201001   ');

-- Default accounts of PROD-001: ledger, revenue, returns, then the expense
-- accounts of IPI, ICMS, DIF, ISS, PIS, COFINS and substitution.
INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM, AVITM_DESCRICAO, AVITM_CNT_CONTABIL,
  AVITM_CNT_RECEITA, AVITM_CNT_DEVOLVE, AVITM_CNT_DESP_IPI, AVITM_CNT_DESP_ICM, AVITM_CNT_DESP_DIF,
  AVITM_CNT_DESP_ISS, AVITM_CNT_DESP_PIS, AVITM_CNT_DESP_COF, AVITM_CNT_DESP_SUB)
VALUES ('01', 'MATRIZ  ', 'PROD-001        ', 'Parafuso sextavado M8', '41101001   ', '31101001   ',
  '41201001   ', '33101001   ', '33102001   ', '33103001   ', '33104001   ', '33105001   ', '33106001   ',
  '33107001   ');

-- The company's chart of accounts: every account above, those the example
-- hosts give the item for fiscal code 6102 and the tax payable accounts. The
-- ledger takes no entry on an account outside it.
INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME)
VALUES ('01', '11201001   ', 'Clientes nacionais'),
       ('01', '31101001   ', 'Receita de vendas no estado'),
       ('01', '31101002   ', 'Receita de vendas interestaduais'),
       ('01', '41101001   ', 'Estoque de mercadorias'),
       ('01', '41201001   ', 'Devolucoes de vendas'),
       ('01', '33101001   ', 'IPI sobre vendas'),
       ('01', '33102001   ', 'ICMS sobre vendas'),
       ('01', '33102002   ', 'ICMS sobre vendas interestaduais'),
       ('01', '33103001   ', 'ICMS diferencial de aliquota'),
       ('01', '33104001   ', 'ISS sobre servicos'),
       ('01', '33105001   ', 'PIS sobre faturamento'),
       ('01', '33106001   ', 'COFINS sobre faturamento'),
       ('01', '33107001   ', 'ICMS substituicao tributaria'),
       ('01', '21301001   ', 'IPI a recolher'),
       ('01', '21302001   ', 'ICMS a recolher'),
       ('01', '21303001   ', 'ICMS diferencial a recolher'),
       ('01', '21304001   ', 'ISS a recolher'),
       ('01', '21305001   ', 'PIS a recolher'),
       ('01', '21306001   ', 'COFINS a recolher'),
       ('01', '21307001   ', 'ICMS ST a recolher');

-- Issued ('I') sales invoices ('S') not yet posted (flag a space).
INSERT INTO VNDANFCD (ANFCD_EMPRESA, ANFCD_UNIDADE, ANFCD_TIPO_NOTA, ANFCD_NUM_NOTA, ANFCD_TIPO_EMPR,
  ANFCD_CLIENTE, ANFCD_DATA_EMISSAO, ANFCD_TIPO_OPER, ANFCD_TIPO_NF, ANFCD_SERIE_NF, ANFCD_TOT_DUPL,
  ANFCD_FLAG_NOTA, ANFCD_FLAG_CTB)
VALUES ('01', 'MATRIZ  ', 'S', '0000001001', 'C', '00001', '20240305', 'VEN', 'NFE', '001', 1100.00, 'I', ' '),
       ('01', 'MATRIZ  ', 'S', '0000001002', 'C', '00001', '20240312', 'VEN', 'NFE', '001', 500.00, 'I', ' '),
       ('01', 'MATRIZ  ', 'S', '0000001003', 'C', '00001', '20240402', 'VEN', 'NFE', '001', 300.00, 'I', ' ');

-- One line each: PROD-001 sold in the state (fiscal code 5102) and to
-- another state (6102).
INSERT INTO VNDANFLN (ANFLN_EMPRESA, ANFLN_UNIDADE, ANFLN_TIPO_NOTA, ANFLN_NUM_NOTA, ANFLN_LINHA_NOTA,
  ANFLN_PRODUTO, ANFLN_COD_FISCAL, ANFLN_APLICACAO, ANFLN_VALOR_IPI, ANFLN_VALOR_ICMS, ANFLN_VALOR_LINHA)
VALUES ('01', 'MATRIZ  ', 'S', '0000001001', '01', 'PROD-001        ', '5102', 'REVENDA        ', 100.00, 180.00,
        1000.00),
       ('01', 'MATRIZ  ', 'S', '0000001002', '01', 'PROD-001        ', '6102', 'REVENDA        ', 0, 60.00, 500.00),
       ('01', 'MATRIZ  ', 'S', '0000001003', '01', 'PROD-001        ', '6102', 'REVENDA        ', 0, 36.00, 300.00);
